// The Windows forms of the operating-system and disk-space checks. They build
// everywhere so that the drive rule and the texts are tested on every platform.
#include "commands/prereqs.hpp"
#include "commands/prereqs_texts.hpp"
#include "commands/runner.hpp"
#include "core/format.hpp"
#include "core/text.hpp"

namespace corvanti::prereqs {

namespace m = msg::prereqs;

PrereqCheck check_os_windows() {
  std::string version(m::kUnknownVersion);
  if (auto run = run_system_program("cmd", {"/C", "ver"}); run && run->succeeded()) {
    version = trim(run->stdout_text);
  }
  return os_record("windows", version);
}

std::expected<PrereqCheck, std::string> check_disk_space_windows(const ProfileLookup& profile,
                                                                 const FreeBytes& free_bytes) {
  if (profile.status == ProfileLookup::Status::NotFound) return std::unexpected(std::string(m::kNoHome));
  if (profile.status == ProfileLookup::Status::InvalidEncoding) {
    return std::unexpected(std::string(m::kBadPathEncoding));
  }
  const std::string& path = profile.path;
  // The drive is the first two characters, the second being a colon.
  const std::size_t first = utf8_char_length(path);
  if (path.size() < first + 1 || path[first] != ':') {
    return std::unexpected(fill(m::kNoDriveLetter, {{"path", path}}));
  }
  const std::string drive = path.substr(0, first + 1);
  // The drive's root: "C:" alone would name the drive's current folder.
  auto free = free_bytes(platform::path_from_utf8(drive + "\\"));
  if (!free) return std::unexpected(fill(m::kFreeSpaceFailed, {{"drive", drive}, {"error", free.error()}}));
  return disk_space_record(path, *free);
}

}  // namespace corvanti::prereqs
