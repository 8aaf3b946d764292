// The container's texts, byte for byte.
// "{name}" marks a value filled in at run time (see core/format.hpp).
#pragma once

#include <string_view>

// Image pull, container lifecycle, health, status, stop (the data volume's
// texts are in volume_texts.hpp).
namespace corvanti::msg::container {
// Image pull.
inline constexpr std::string_view kPullStart =
    "Failed to start 'docker pull corvanti/mcp:latest': {error}. Ensure Docker is installed and running.";
inline constexpr std::string_view kPullWait =
    "Failed to wait for docker pull process: {error}. The process may have been interrupted.";
inline constexpr std::string_view kPullFailed = "docker pull failed with exit code {code}. Output:\n{output}";
inline constexpr std::string_view kReadError = "[read error: {error}]";
inline constexpr std::string_view kStderrReadError = "[stderr read error: {error}]";
inline constexpr std::string_view kLineNotUtf8 = "the line is not valid UTF-8";

// Creation, start and upgrade.
inline constexpr std::string_view kInspectStart =
    "Failed to run 'docker inspect': {error}. Ensure Docker is installed and running.";
inline constexpr std::string_view kAlreadyRunning = "Container 'corvanti-mcp' is already running (latest image).";
inline constexpr std::string_view kStartExistingStart =
    "Failed to start existing container 'corvanti-mcp': {error}. Try 'docker rm corvanti-mcp' and re-run the "
    "installer.";
inline constexpr std::string_view kStartFailed =
    "Failed to start container 'corvanti-mcp': {stderr}. Try removing it with 'docker rm corvanti-mcp' and "
    "re-running the installer.";
inline constexpr std::string_view kStarted = "Container 'corvanti-mcp' started successfully.";
inline constexpr std::string_view kRemoveStart =
    "Failed to remove outdated container for upgrade: {error}. Your data volume is untouched \u2014 manually run "
    "'docker rm corvanti-mcp' and re-run the installer.";
inline constexpr std::string_view kRemoveFailed =
    "docker rm corvanti-mcp failed during upgrade: {stderr}. Your data volume is untouched. Retry the installer "
    "after resolving.";
inline constexpr std::string_view kRemovedOutdated =
    "[installer] removed outdated container; recreating on latest image";
inline constexpr std::string_view kRemovedExposed =
    "[installer] removed container published beyond this computer; recreating it on loopback only";
inline constexpr std::string_view kNoHomeForMount = "Could not determine home directory for host mount";
inline constexpr std::string_view kRunStart =
    "Failed to run 'docker run': {error}. Ensure Docker is installed and running.";
inline constexpr std::string_view kRunFailed =
    "Failed to create container 'corvanti-mcp': {stderr}. Check that port 4100 is not in use and Docker has "
    "sufficient resources.";
inline constexpr std::string_view kCreated = "Container 'corvanti-mcp' created and started. ID: {id}";

// Health check.
inline constexpr std::string_view kHealthName = "Container Health";
inline constexpr std::string_view kHealthWaiting = "Waiting for the server to answer: {seconds} s left";
inline constexpr std::string_view kHealthy = "Corvanti MCP server is healthy and responding.";
inline constexpr std::string_view kHealthyDetails = "Container running and health endpoint OK after {seconds}s";
inline constexpr std::string_view kHealthTimedOut =
    "Health check timed out after 60 seconds. The container may still be starting up.";
inline constexpr std::string_view kHealthTimedOutDetails =
    "Try running 'docker logs corvanti-mcp' to see container output.";
inline constexpr std::string_view kHealthNoDocker = "Cannot run 'docker inspect'. Is Docker still running?";
inline constexpr std::string_view kHealthNoDockerDetails =
    "The docker command failed unexpectedly during health check.";

// Status and stop.
inline constexpr std::string_view kNotFound =
    "Container 'corvanti-mcp' not found: {stderr}. It may not have been created yet.";
inline constexpr std::string_view kStateNotJson =
    "Failed to parse docker inspect output as JSON: {error}. Raw output: {output}";
inline constexpr std::string_view kStopStart =
    "Failed to run 'docker stop corvanti-mcp': {error}. Ensure Docker is running.";
inline constexpr std::string_view kStopped = "Container 'corvanti-mcp' stopped.";
inline constexpr std::string_view kStopFailed =
    "Failed to stop container 'corvanti-mcp': {stderr}. The container may not exist or may already be stopped.";
}  // namespace corvanti::msg::container
