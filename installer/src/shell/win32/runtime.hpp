// The installed WebView2 Runtime, found and started without the SDK's loader.
//
// The SDK ships its loader as WebView2Loader.dll, which would have to lie
// beside the installer, and as a static library that only Microsoft's
// compiler links. The loader does little: it reads where the runtime is from
// the runtime's registry keys, loads the runtime's client library and calls
// its entry point. This file does the same, and no more: it obeys no
// WEBVIEW2_* environment variable and no policy key, since either would let
// another program point the installer at other code or give its browser extra
// command-line switches (a remote debugging port, for one). The options the
// environment gets are in environment_options.hpp; the variables the runtime
// would obey are cleared by overrides.hpp, and its data folder is
// user_data.hpp's.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvanti::shell::win32 {

// The host of the page's origin: the page is served as <scheme>://app/...
inline constexpr std::string_view kPageHost = "app";

struct Runtime {
  std::wstring version;              // "130.0.2849.80": the folder the client library was found in
  std::filesystem::path client_dll;  // ...\<version>\EBWebView\x64\EmbeddedBrowserWebView.dll
};

// The installed WebView2 Runtime: per machine first (its keys only an
// administrator can write), then per user. In each place the runtime's
// version is the `pv` value of the EdgeUpdate client key; it counts as
// installed when that value is a version other than 0.0.0.0. Its folder is
// taken, in this order, from the client state's `EBWebView` value, from the
// client key's `location` value followed by the version, and from the
// default install folder followed by the version; the first folder holding
// the client library wins. The error names what is missing: the runtime
// itself, or the library at the paths looked at.
std::expected<Runtime, std::string> find_runtime();

// Loads the runtime's client library and asks it for an environment whose
// data lies in `user_data` and in which `scheme` (with <scheme>://app as the
// page's origin) is a custom scheme: treated as secure, with a host part, and
// reachable from that origin only. The environment (or the failure) arrives
// at `done`, later, through the calling thread's message loop: call from a
// single-threaded COM apartment that runs one, after drop_webview2_overrides
// (overrides.hpp). The error says which step failed. The library stays loaded
// for the life of the process.
std::expected<void, std::string> create_environment(const Runtime& runtime, const std::filesystem::path& user_data,
                                                    std::string_view scheme,
                                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

}  // namespace corvanti::shell::win32
