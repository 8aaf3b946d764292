// The WebView2 Runtime reads some WEBVIEW2_* environment variables itself
// (another browser folder, extra browser arguments, another data folder):
// none of them may point the installer at other code or give its browser
// extra command-line switches.
#pragma once

namespace corvanti::shell::win32 {

// Removes every WEBVIEW2_* variable from this process's environment, from the
// system's block (which child processes inherit) and from the C runtime's
// copy. Call this before create_environment.
void drop_webview2_overrides();

}  // namespace corvanti::shell::win32
