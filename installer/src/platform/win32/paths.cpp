/*
 * Looks up the user's profile and roaming folders through the shell, giving nullopt for one it
 * cannot supply, and converts paths between native UTF-16 and UTF-8 text.
 */
#include "platform/win32/win32.hpp"

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/platform.hpp"

namespace corvanti::platform {

namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR found = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &found);
  std::optional<std::filesystem::path> folder;
  // Copies the text out of the shell's buffer, which must happen before that buffer is freed
  // below.
  if (SUCCEEDED(result) && found) folder = std::filesystem::path(std::wstring(found));
  ::CoTaskMemFree(found);  // released whether or not the call succeeded
  return folder;
}

// wchar_t is 16 bits on Windows, so units copy one to one and an unpaired surrogate survives for
// path_is_valid_text to check.
std::u16string utf16_of(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  return std::u16string(native.begin(), native.end());
}

}  // namespace

std::optional<std::filesystem::path> profile_dir() { return known_folder(FOLDERID_Profile); }

std::optional<std::filesystem::path> roaming_app_data_dir() { return known_folder(FOLDERID_RoamingAppData); }

Folders current_folders() { return {profile_dir(), roaming_app_data_dir()}; }

std::string path_text(const std::filesystem::path& path) { return windows::utf16_to_utf8(utf16_of(path)); }

std::string path_argument(const std::filesystem::path& path) { return path_text(path); }

// A Windows file name may hold a lone surrogate such as 0xD800, which has no UTF-8 form.
bool path_is_valid_text(const std::filesystem::path& path) { return windows::is_valid_utf16(utf16_of(path)); }

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(win32::wide(text)); }

}  // namespace corvanti::platform
