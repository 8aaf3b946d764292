// The prerequisite checks' texts, byte for byte.
// "{name}" marks a value filled in at run time (see core/format.hpp).
#pragma once

#include <string_view>

namespace corvanti::msg::prereqs {
inline constexpr std::string_view kOsName = "Operating System";
// This and kOsDetails are filled from one list in os_record, so their placeholder names must match
// its keys: os, version and arch.
inline constexpr std::string_view kOsMessage = "{os} {version} ({arch})";
inline constexpr std::string_view kOsDetails = "OS: {os}, Version: {version}, Architecture: {arch}";
inline constexpr std::string_view kUnknownVersion = "unknown";

inline constexpr std::string_view kDiskName = "Disk Space";
inline constexpr std::string_view kNoHome = "Could not determine home directory";
inline constexpr std::string_view kBadPathEncoding = "Invalid path encoding";
// Used when no colon follows the first character, as in a network path that starts with two
// backslashes. The doubled backslash in the source is a single one in the text.
inline constexpr std::string_view kNoDriveLetter =
    "Cannot determine drive letter from path '{path}'. Expected a path like 'C:\\...'.";
// Windows: the system could not say how much of the profile's drive is free.
inline constexpr std::string_view kFreeSpaceFailed =
    "Could not determine free space for drive {drive} ({error}). Try running the installer as administrator.";
inline constexpr std::string_view kStatvfsFailed =
    "Could not read the free space of '{path}': {error}. Check that the folder exists and is readable.";
// The 5 GB here and in kDiskShort is written out, whereas the pass mark is kRequiredBytes;
// changing that constant means changing both texts. kDiskDetails takes its figure from the
// constant.
inline constexpr std::string_view kDiskPassed = "{gb} GB available (5 GB required)";
inline constexpr std::string_view kDiskShort =
    "Only {gb} GB available, 5 GB required. Free up disk space and try again.";
inline constexpr std::string_view kDiskDetails = "Path: {path}, Available: {free} bytes, Required: {required} bytes";
// Wraps the disk check's error, for example "Check failed unexpectedly: Invalid path encoding".
inline constexpr std::string_view kCheckFailed = "Check failed unexpectedly: {error}";

inline constexpr std::string_view kDockerInstalledName = "Docker Installed";
// The message for a `docker --version` that could not be run and for one that exited with an
// error; the details tell the two apart.
inline constexpr std::string_view kDockerMissing = "Docker is not installed. Please install Docker Desktop first.";
inline constexpr std::string_view kDockerVersionStart = "Could not run 'docker --version': {error}";

inline constexpr std::string_view kDockerRunningName = "Docker Running";
inline constexpr std::string_view kDaemonNoDocker =
    "Docker is not installed, so the daemon cannot be checked. Install Docker first.";
// Goes into the details, beside kDaemonNoDocker as the message.
inline constexpr std::string_view kDockerInfoStart = "Could not run 'docker info': {error}";
// One string of four lines, used without fill. $USER stays literal, for the user's own shell to
// expand.
inline constexpr std::string_view kPermissionDenied =
    "Docker is installed but you don't have permission to use it.\n"
    "On Linux, add your user to the 'docker' group:\n"
    "sudo usermod -aG docker $USER\n"
    "Then log out and back in.";
// The fallback for every failing `docker info` whose standard error does not contain "permission
// denied".
inline constexpr std::string_view kDaemonStopped =
    "Docker daemon is not running. Please start Docker Desktop and try again.";
inline constexpr std::string_view kDaemonRunning = "Docker daemon is running";
}  // namespace corvanti::msg::prereqs
