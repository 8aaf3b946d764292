// Prerequisite checks: operating system, free disk space, Docker installed,
// Docker daemon running.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "platform/platform.hpp"

namespace corvanti::prereqs {

inline constexpr std::uint64_t kRequiredBytes = 5368709120ULL;  // 5 GiB

// What the system said about the user's profile folder.
struct ProfileLookup {
  enum class Status { Found, NotFound, InvalidEncoding } status = Status::NotFound;
  std::string path;  // the folder as text when found
};

// A program as it is named on a command line, or why it is not there.
using SystemProgram = std::expected<std::string, std::string>;

// The Windows forms: `cmd /C ver` and a `wmic` query run through `cmd`. `cmd`
// comes from the system folder; `wmic` is named in the query as found there
// (cmd would look in the current folder first for a bare name).
PrereqCheck check_os_windows();
std::expected<PrereqCheck, std::string> check_disk_space_windows(const ProfileLookup& profile,
                                                                 const SystemProgram& wmic);
// The free bytes in the `wmic` query's output (UTF-8): the first line that
// reads "FreeSpace=" and a number once trimmed; the error is the user-facing
// text (the drive, "C:", names the drive that was asked about).
std::expected<std::uint64_t, std::string> parse_free_space(std::string_view output, std::string_view drive);

// The POSIX forms: the kernel's version text, and statvfs on the profile folder.
PrereqCheck check_os_posix();
std::expected<PrereqCheck, std::string> check_disk_space_posix(const ProfileLookup& profile);

// The profile folder as the platform reported it.
ProfileLookup lookup_profile(const platform::Folders& folders);

// The free-space record both forms answer with.
PrereqCheck disk_space_record(const std::string& path, std::uint64_t free_bytes);

// The operating-system record both forms answer with.
PrereqCheck os_record(std::string_view os, std::string_view version);

PrereqCheck check_docker_installed();
PrereqCheck check_docker_running();

// The forms this build answers with.
PrereqCheck check_os();
std::expected<PrereqCheck, std::string> check_disk_space(const platform::Folders& folders);

// The four checks of this build, in order; a failed disk check becomes a record.
std::vector<PrereqCheck> check_all_prereqs(const platform::Folders& folders);

}  // namespace corvanti::prereqs
