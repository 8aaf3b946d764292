// Settings fixed when the installer is built. The product's identity, its
// version and the addresses it names come from installer/app.json (see
// app_settings.hpp, generated from it); the rest follows the build target.
#pragma once

#include <string_view>

#include "core/app_settings.hpp"

namespace corvanti::settings {

// Family and architecture the installer is built for.
#if defined(_WIN32)
inline constexpr std::string_view kOsFamily = "windows";
#else
inline constexpr std::string_view kOsFamily = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kArch = "aarch64";
#else
inline constexpr std::string_view kArch = "unknown";
#endif

}  // namespace corvanti::settings
