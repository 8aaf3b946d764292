// The Windows window's texts, byte for byte.
// "{name}" marks a value filled in at run time (see core/format.hpp).
#pragma once

#include <string_view>

// The WebView2 Runtime behind the window: finding it, its data folder, and
// starting it.
namespace corvanti::msg::webview2 {
inline constexpr std::string_view kNotInstalled =
    "The WebView2 Runtime is not installed. Get it from https://developer.microsoft.com/microsoft-edge/webview2/ "
    "and start the installer again.";
inline constexpr std::string_view kLibraryMissing =
    "The WebView2 Runtime {version} is registered, but its browser library is missing (looked for {paths}). "
    "Install it again from https://developer.microsoft.com/microsoft-edge/webview2/ and start the installer again.";
inline constexpr std::string_view kNoLocalAppData = "could not find the local application data folder: {error}";
inline constexpr std::string_view kBadIdentifier = "'{identifier}' cannot name the web view's data folder";
inline constexpr std::string_view kCreateFolder = "could not create the web view's data folder '{path}': {error}";
inline constexpr std::string_view kBadScheme = "'{scheme}' is not a valid URL scheme";
inline constexpr std::string_view kNoHandler = "no handler was given for the new web view environment";
inline constexpr std::string_view kRelativeLibrary = "the WebView2 Runtime's library path '{path}' is not absolute";
inline constexpr std::string_view kLoadLibrary = "could not load the WebView2 Runtime's library '{path}': {error}";
inline constexpr std::string_view kNoEntryPoint =
    "the WebView2 Runtime's library '{path}' lacks its entry point {entry}: {error}";
inline constexpr std::string_view kOptions = "could not prepare the web view's settings: {error}";
inline constexpr std::string_view kStartFailed =
    "the WebView2 Runtime refused to create the web view environment: {error}";
// An HRESULT in words: the system's text, then the code in hexadecimal.
inline constexpr std::string_view kHresult = "{text} (0x{code})";
inline constexpr std::string_view kUnknownError = "unknown error";
}  // namespace corvanti::msg::webview2

// The frame window and its WebView2 view.
namespace corvanti::msg::win32_window {
inline constexpr std::string_view kNoCom = "could not start COM on the window's thread: {error}";
inline constexpr std::string_view kNoWindow = "could not create the window: {error}";
inline constexpr std::string_view kNoView = "could not create the web view in the window: {error}";
// {step} names the call that failed, such as "ICoreWebView2Settings::put_AreDevToolsEnabled".
inline constexpr std::string_view kViewSetup = "could not set up the web view ({step}): {error}";
inline constexpr std::string_view kBrowserEnded = "the web view's browser process ended unexpectedly";
// Asked before the page is left for another (or reloaded).
inline constexpr std::string_view kLeavePage = "Leave this page? What it shows now will be lost.";
inline constexpr std::string_view kWindowGone = "the window was gone before it could be shown";
}  // namespace corvanti::msg::win32_window
