// Every text the installer shows or returns, byte for byte, in one place.
// "{name}" marks a value filled in at run time (see format.hpp).
#pragma once

#include <string_view>

namespace corvanti::msg {

// The bridge's own refusals.
namespace bridge {
inline constexpr std::string_view kUnknownCommand = "Command '{name}' does not exist.";
inline constexpr std::string_view kArgumentsNotJson =
    "The arguments of command '{name}' are not valid JSON: {error}";
inline constexpr std::string_view kArgumentsNotObject =
    "The arguments of command '{name}' must be a JSON object.";
inline constexpr std::string_view kMissingArgument =
    "Command '{name}' needs the argument '{argument}'.";
inline constexpr std::string_view kNotText =
    "Argument '{argument}' of command '{name}' must be a string.";
inline constexpr std::string_view kNotTextOrNull =
    "Argument '{argument}' of command '{name}' must be a string or null.";
inline constexpr std::string_view kNotTextList =
    "Argument '{argument}' of command '{name}' must be an array of strings.";
}  // namespace bridge

// Runner: the text of a start failure for a program that is not there.
namespace runner {
inline constexpr std::string_view kNotFound =
    "program '{program}' was not found in the installer's folder or on the PATH";
}  // namespace runner

namespace prereqs {
inline constexpr std::string_view kOsName = "Operating System";
inline constexpr std::string_view kOsMessage = "{os} {version} ({arch})";
inline constexpr std::string_view kOsDetails = "OS: {os}, Version: {version}, Architecture: {arch}";
inline constexpr std::string_view kUnknownVersion = "unknown";

inline constexpr std::string_view kDiskName = "Disk Space";
inline constexpr std::string_view kNoHome = "Could not determine home directory";
inline constexpr std::string_view kBadPathEncoding = "Invalid path encoding";
inline constexpr std::string_view kNoDriveLetter =
    "Cannot determine drive letter from path '{path}'. Expected a path like 'C:\\...'.";
inline constexpr std::string_view kWmicQuery =
    "wmic logicaldisk where \"DeviceID='{drive}'\" get FreeSpace /value";
inline constexpr std::string_view kWmicStart =
    "Failed to run wmic: {error}. Ensure you have permissions.";
inline constexpr std::string_view kWmicFailed =
    "wmic command failed: {stderr}. Try running the installer as administrator.";
inline constexpr std::string_view kFreeSpaceParse =
    "Failed to parse free space value '{value}': {error}";
inline constexpr std::string_view kNoFreeSpaceLine =
    "Could not determine free space for drive {drive}. Try running the installer as administrator.";
inline constexpr std::string_view kStatvfsFailed =
    "Could not read the free space of '{path}': {error}. Check that the folder exists and is readable.";
inline constexpr std::string_view kDiskPassed = "{gb} GB available (5 GB required)";
inline constexpr std::string_view kDiskShort =
    "Only {gb} GB available, 5 GB required. Free up disk space and try again.";
inline constexpr std::string_view kDiskDetails =
    "Path: {path}, Available: {free} bytes, Required: {required} bytes";
inline constexpr std::string_view kCheckFailed = "Check failed unexpectedly: {error}";

inline constexpr std::string_view kDockerInstalledName = "Docker Installed";
inline constexpr std::string_view kDockerMissing =
    "Docker is not installed. Please install Docker Desktop first.";
inline constexpr std::string_view kDockerVersionStart = "Could not run 'docker --version': {error}";

inline constexpr std::string_view kDockerRunningName = "Docker Running";
inline constexpr std::string_view kDaemonNoDocker =
    "Docker is not installed, so the daemon cannot be checked. Install Docker first.";
inline constexpr std::string_view kDockerInfoStart = "Could not run 'docker info': {error}";
inline constexpr std::string_view kPermissionDenied =
    "Docker is installed but you don't have permission to use it.\n"
    "On Linux, add your user to the 'docker' group:\n"
    "sudo usermod -aG docker $USER\n"
    "Then log out and back in.";
inline constexpr std::string_view kDaemonStopped =
    "Docker daemon is not running. Please start Docker Desktop and try again.";
inline constexpr std::string_view kDaemonRunning = "Docker daemon is running";
}  // namespace prereqs

namespace docker_setup {
inline constexpr std::string_view kInstallStart = "[win] Installing Docker Desktop via winget\u2026";
inline constexpr std::string_view kInstallDone =
    "[win] Docker Desktop installed. Start it from the Start menu, accept the terms, then click "
    "'Retry' in the installer.";
inline constexpr std::string_view kWingetMissing =
    "winget is not available ({error}). Upgrade to Windows 10 1809+ or install App Installer from "
    "the Microsoft Store, then retry. Alternatively download Docker Desktop from {page}";
inline constexpr std::string_view kWingetFailed = "winget install failed (exit {code}). Log:\n{log}";
inline constexpr std::string_view kNoAutomaticInstall =
    "Automatic installation of Docker is offered on Windows only. On Linux, install Docker Engine "
    "from your distribution's packages (on Debian or Ubuntu: sudo apt-get install docker.io), start "
    "it (sudo systemctl start docker), make sure your user may use it (sudo usermod -aG docker "
    "$USER, then log out and back in), then click 'Retry'.";
}  // namespace docker_setup

// Configuration documents and the files the installer rewrites.
namespace documents {
}  // namespace documents

// Image pull, data volume, container lifecycle, health, status, stop.
namespace container {
}  // namespace container

// Machine identity and the local configuration folder.
namespace machine {
}  // namespace machine

// AI client catalogue, detection and configuration writers.
namespace clients {
}  // namespace clients

}  // namespace corvanti::msg
