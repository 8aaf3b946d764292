// corvanti-installer.exe: the installer window over the command table.
#include <windows.h>

#include "app/commands.hpp"
#include "core/format.hpp"
#include "core/settings.hpp"
#include "platform/platform_texts.hpp"
#include "platform/win32/win32.hpp"
#include "shell/built_in.hpp"
#include "shell/win32/window.hpp"

// Limits the library search before the command table or the window exists, so that neither is set
// up when that step fails. Otherwise the window's result becomes the exit code.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Again here (a TLS callback did it first), so that a failure is seen.
  if (const DWORD error = corvanti::platform::win32::restrict_dll_search()) {
    using corvanti::platform::win32::wide;
    // Put together as narrow text and widened only for the message box, whose W form takes UTF-16.
    const std::string text = corvanti::fill(corvanti::msg::dll_search::kRestrictFailed,
                                            {{"error", corvanti::platform::win32::error_text(error)}});
    ::MessageBoxW(nullptr, wide(text).c_str(), wide(corvanti::settings::kProductName).c_str(), MB_OK | MB_ICONERROR);
    // Reached once the user closes the message box.
    return 1;
  }
  const corvanti::CommandTable table = corvanti::build_command_table();
  return corvanti::shell::win32::run_webview2_window(table, {.assets = corvanti::shell::page_assets(),
                                                             .script = corvanti::shell::platform_object_script(),
                                                             .updates = corvanti::shell::built_in_updates});
}
