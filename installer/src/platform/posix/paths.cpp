#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/text.hpp"
#include "platform/platform.hpp"

namespace corvanti::platform {

std::optional<std::filesystem::path> profile_dir() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
    return std::filesystem::path(pw->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> roaming_app_data_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  auto home = profile_dir();
  if (!home) return std::nullopt;
  return *home / ".config";
}

Folders current_folders() { return {profile_dir(), roaming_app_data_dir()}; }

std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

std::string path_argument(const std::filesystem::path& path) { return path.native(); }

bool path_is_valid_text(const std::filesystem::path& path) { return is_valid_utf8(path.native()); }

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

}  // namespace corvanti::platform
