// The folder the WebView2 Runtime keeps the window's browser data in.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvanti::shell::win32 {

// %LOCALAPPDATA%\<identifier>\WebView2, created if missing: the browser's
// profile, cache and crash data. `identifier` must be one plain folder name.
std::expected<std::filesystem::path, std::string> user_data_folder(std::string_view identifier);

}  // namespace corvanti::shell::win32
