/*
 * Turns an identifier into the browser's data folder under the user's local application data and
 * makes sure it exists. The name is checked before any path is built from it, so a bad one touches
 * nothing on disk. Each failure comes back as a filled-in message.
 */
#include "shell/win32/user_data.hpp"

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <system_error>

#include "core/format.hpp"
#include "platform/win32/win32.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/window_texts.hpp"

namespace corvanti::shell::win32 {
namespace {

namespace fs = std::filesystem;
using platform::win32::narrow;
using platform::win32::wide;

// One plain folder name that Windows accepts as it is.
bool is_folder_name(std::string_view name) {
  if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
  // Windows drops trailing dots and spaces, so the folder made would bear another name.
  if (name.back() == '.' || name.back() == ' ') return false;
  for (const char c : name) {
    // Without the cast, a signed char would make the bytes of non-ASCII UTF-8 letters negative and
    // have them refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

std::expected<std::filesystem::path, std::string> user_data_folder(std::string_view identifier) {
  if (!is_folder_name(identifier)) {
    return std::unexpected(fill(msg::webview2::kBadIdentifier, {{"identifier", identifier}}));
  }
  PWSTR base = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base);
  if (FAILED(hr) || !base) {
    ::CoTaskMemFree(base);
    return std::unexpected(fill(msg::webview2::kNoLocalAppData, {{"error", hresult_text(FAILED(hr) ? hr : E_FAIL)}}));
  }
  const fs::path folder = fs::path(base) / wide(identifier) / L"WebView2";
  ::CoTaskMemFree(base);
  std::error_code error;
  fs::create_directories(folder, error);
  // A folder already there is no error. The second test of error keeps the code is_directory
  // itself may have set from being overwritten.
  if (!error && !fs::is_directory(folder, error) && !error) {
    error = std::make_error_code(std::errc::not_a_directory);  // something else holds the name
  }
  if (error) {
    return std::unexpected(
        fill(msg::webview2::kCreateFolder, {{"path", narrow(folder.native())}, {"error", error.message()}}));
  }
  return folder;
}

}  // namespace corvanti::shell::win32
