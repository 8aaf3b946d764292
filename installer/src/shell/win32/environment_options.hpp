// The options the WebView2 Runtime's environment is created with, written
// out here as the SDK's WebView2EnvironmentOptions.h class would hold them
// (that header needs WRL, which MinGW-w64 lacks).
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <expected>
#include <string_view>

#include "shell/win32/com.hpp"

namespace corvanti::shell::win32 {

// Options that ask for `target_version` of the browser and register `scheme`
// as a custom scheme: treated as secure, with a host part, and reachable from
// `origin` only. Every other value is stated as well, even where it equals
// the runtime's default: no extra browser arguments, no language override, no
// sign-in with the Windows account, no browser extensions, tracking
// prevention on, the stable channel only. The error is the failing call's
// HRESULT.
std::expected<ComPtr<ICoreWebView2EnvironmentOptions>, HRESULT> environment_options(std::wstring_view target_version,
                                                                                    std::wstring_view scheme,
                                                                                    std::wstring_view origin);

}  // namespace corvanti::shell::win32
