// Prerequisite checks: operating system, free disk space, Docker installed,
// Docker daemon running.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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

// The bytes free for the current user on the file system holding a path, as
// platform::free_bytes answers; tests pass a stand-in.
using FreeBytes = std::function<std::expected<std::uint64_t, std::string>(const std::filesystem::path&)>;

// The Windows forms: `cmd /C ver` (`cmd` from the system folder), and the
// free space of the profile's drive, asked of the system for the drive's root
// ("C:\" for a profile "C:\Users\ana"; no program is run).
PrereqCheck check_os_windows();
std::expected<PrereqCheck, std::string> check_disk_space_windows(const ProfileLookup& profile,
                                                                 const FreeBytes& free_bytes);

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
