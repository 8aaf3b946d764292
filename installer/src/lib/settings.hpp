// Settings fixed when the installer is built.
#pragma once

#include <string_view>

namespace corvanti::settings {

inline constexpr std::string_view kProductName = "Corvanti Installer";

// Docker Desktop: the direct installer link and the product page named when
// the package manager is missing.
inline constexpr std::string_view kDockerDesktopInstallerUrl =
    "https://desktop.docker.com/win/main/amd64/Docker%20Desktop%20Installer.exe";
inline constexpr std::string_view kDockerDesktopProductPage =
    "https://www.docker.com/products/docker-desktop/";

// Where to get Claude Code, named when its `claude` command cannot be run.
inline constexpr std::string_view kClaudeCodeDownloadPage = "https://docs.anthropic.com/en/docs/claude-code/setup";

// The vendor's cloud service handed to the server container (scheme and host
// only, no path, no trailing slash).
inline constexpr std::string_view kCloudApiUrl = "https://cloud.corvanti.com";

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
