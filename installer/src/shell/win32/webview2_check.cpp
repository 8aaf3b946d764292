// Compiled, never linked: proves that the WebView2 SDK's header builds with
// MinGW-w64 and the core's Windows definitions. WebView2EnvironmentOptions.h
// is left out: it implements its class with WRL's <wrl/implements.h>, which
// MinGW-w64 does not ship (the options are optional; a null pointer asks for
// the defaults).
#include <windows.h>

#include <WebView2.h>

#include <cstdint>

namespace {

static_assert(sizeof(ICoreWebView2*) == sizeof(void*));
static_assert(sizeof(EventRegistrationToken) == sizeof(std::int64_t));

// The header defines each interface id itself (selectany), so no separate
// _i.c file is needed. MinGW-w64's __uuidof would need a __CRT_UUID_DECL for
// each interface, which the header does not have: code here names the IIDs.
[[maybe_unused]] const IID& kCoreWebView2 = IID_ICoreWebView2;

// The loader's entry point and its callback, as the shell will call them.
using CreateEnvironment = decltype(&CreateCoreWebView2EnvironmentWithOptions);
static_assert(sizeof(CreateEnvironment) == sizeof(void*));
static_assert(sizeof(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*) == sizeof(void*));

}  // namespace
