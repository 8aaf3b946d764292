// The forms of the operating-system and disk-space checks that POSIX builds
// answer with: the kernel's own version text, and statvfs on the profile folder.
#include "commands/prereqs.hpp"
#include "commands/prereqs_texts.hpp"
#include "core/format.hpp"
#include "core/settings.hpp"
#include "platform/platform.hpp"

namespace corvanti::prereqs {

namespace m = msg::prereqs;

PrereqCheck check_os_posix() {
  const auto version = platform::os_version();
  return os_record(settings::kOsFamily, version ? *version : std::string(m::kUnknownVersion));
}

std::expected<PrereqCheck, std::string> check_disk_space_posix(const ProfileLookup& profile) {
  if (profile.status == ProfileLookup::Status::NotFound) return std::unexpected(std::string(m::kNoHome));
  if (profile.status == ProfileLookup::Status::InvalidEncoding) {
    return std::unexpected(std::string(m::kBadPathEncoding));
  }
  auto free = platform::free_bytes(platform::path_from_utf8(profile.path));
  if (!free) return std::unexpected(fill(m::kStatvfsFailed, {{"path", profile.path}, {"error", free.error()}}));
  return disk_space_record(profile.path, *free);
}

}  // namespace corvanti::prereqs
