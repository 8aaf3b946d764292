// The lines install, status, repair and uninstall show, byte for byte, in one
// place. "{name}" marks a value filled in at run time. What the command
// families answer comes from the text header beside each family and is shown
// as it is.
#pragma once

#include <string_view>

namespace corvanti::lifecycle::text {

// The installation, step by step. Marks: U+2713 passed, U+2717 failed.
inline constexpr std::string_view kPassed = "\u2713";
// Like the mark before it, one character on screen but three bytes in UTF-8, so size() does not
// give its printed width.
inline constexpr std::string_view kFailed = "\u2717";
inline constexpr std::string_view kError = "ERROR: {error}";
// Filled with one of the kStep names below, which is why those are plain noun phrases:
// "Installation failed at step: image pull". The reason has been given in an earlier error line.
inline constexpr std::string_view kFailedAt = "Installation failed at step: {step}";

inline constexpr std::string_view kChecking = "Checking prerequisites...";
inline constexpr std::string_view kCheckLine = "  {mark} {name}: {message}";
inline constexpr std::string_view kCheckFailed = "ERROR: {name}: {message}";
// Names the whole group when the run fails; each check's own step is recorded under the check's
// name instead.
inline constexpr std::string_view kStepPrereqs = "prerequisite checks";

inline constexpr std::string_view kGenerating = "Generating machine identity...";
// {id8} receives the first eight characters, and the dots here show that the id goes on;
// kMachineId later gives it in full.
inline constexpr std::string_view kNewId = "New machine ID generated: {id8}...";
inline constexpr std::string_view kExistingId = "Existing machine ID found: {id8}...";
inline constexpr std::string_view kConfigPath = "Config path: {path}";
inline constexpr std::string_view kStepMachineId = "machine identity";

// The image name is fixed text, repeated in kImageOutdated, so a change of image has to be made in
// both.
inline constexpr std::string_view kPulling = "Pulling corvanti/mcp:latest...";
inline constexpr std::string_view kPulled = "Image pull complete.";
inline constexpr std::string_view kStepPull = "image pull";

inline constexpr std::string_view kStarting = "Starting container...";
inline constexpr std::string_view kStepStart = "container start";

// The 60s is not taken from the wait itself; a change to how long check_health waits must be
// carried over here by hand.
inline constexpr std::string_view kWaiting = "Waiting for health check (may take up to 60s)...";
inline constexpr std::string_view kHealthPassed = "Health check passed: {message}";
// Carries its own ERROR prefix and goes straight to the observer; passing it through kError would
// print the prefix twice.
inline constexpr std::string_view kHealthFailed = "ERROR: Health check did not pass: {message}";
inline constexpr std::string_view kStepHealth = "health check";

inline constexpr std::string_view kDetecting = "Detecting AI clients...";
inline constexpr std::string_view kNoClients = "No supported AI clients detected.";
inline constexpr std::string_view kClientsSkipped = "AI client registration skipped (--clients none).";
inline constexpr std::string_view kRegistering = "Registering the server with: {ids}";
inline constexpr std::string_view kClientLine = "  {mark} {message}";
// Takes the place of kComplete when the server is well but a client failed, for example "1 of 3".
inline constexpr std::string_view kClientsFailed =
    "Installation complete, but {failed} of {total} AI clients could not be registered.";

inline constexpr std::string_view kStatus = "Status: {status}";
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kStoppedAs = "stopped ({state})";
// Port 4100 is written out here and in the port texts below, with no placeholder, so they have to
// be changed together.
inline constexpr std::string_view kDashboard = "Dashboard: http://localhost:4100";
inline constexpr std::string_view kMachineId = "Machine ID: {id}";
inline constexpr std::string_view kDataVolume = "Data volume: {volume}";
inline constexpr std::string_view kNotRunning = "ERROR: The server is not running.";
inline constexpr std::string_view kStepStatus = "server status";

inline constexpr std::string_view kComplete = "Installation complete.";

// status, repair, uninstall.
inline constexpr std::string_view kStatusTitle = "Corvanti MCP server";
inline constexpr std::string_view kPrereqsTitle = "Prerequisites:";
inline constexpr std::string_view kNoContainer = "Server container '{name}': not found";
inline constexpr std::string_view kContainerLine = "Server container '{name}': {state}";
inline constexpr std::string_view kStateRunning = "running";
// The placeholder is {status}, where kStoppedAs has {state}; a call to fill must use the name in
// the text it fills.
inline constexpr std::string_view kStateStopped = "stopped ({status})";
inline constexpr std::string_view kStateHealthy = "healthy";
inline constexpr std::string_view kStateUnhealthy = "not responding to its health check";
inline constexpr std::string_view kImageCurrent = "image current";
inline constexpr std::string_view kImageOutdated = "image outdated (a newer corvanti/mcp:latest is available)";
inline constexpr std::string_view kImageUnknown = "image not compared with the registry ({reason})";
inline constexpr std::string_view kImageNotPulled = "the newest image could not be pulled";
inline constexpr std::string_view kImageNotCompared = "the image ids could not be read";
inline constexpr std::string_view kPortLoopback = "port 4100 on this computer only";
inline constexpr std::string_view kPortBeyondLoopback =
    "port 4100 published beyond this computer (reachable from the network)";
inline constexpr std::string_view kPortUnknown = "port publication not read";
inline constexpr std::string_view kStartedAt = "started {time}";
inline constexpr std::string_view kNoDataVolume = "Data volume: none mounted at /data";
inline constexpr std::string_view kNoMachineId = "Machine ID: none found in the data volume";
inline constexpr std::string_view kClientsTitle = "AI clients:";
// The marks in the client lines are spelled out rather than filled in, so a change to kPassed or
// kFailed does not reach them.
inline constexpr std::string_view kClientWritten = "  \u2713 {name}: registered ({path})";
// One text holding three lines. The spaces after "found:" bring both entries to the same column,
// so a difference can be seen by comparing them straight down.
inline constexpr std::string_view kClientDiffers =
    "  \u2717 {name}: the corvanti entry differs from the installer's ({path})\n"
    "      found:    {found}\n"
    "      expected: {expected}";
inline constexpr std::string_view kClientMissing = "  \u2717 {name}: not registered ({path})";
inline constexpr std::string_view kClientUnreadable = "  \u2717 {name}: {error}";
inline constexpr std::string_view kClientAbsent = "  - {name}: not installed";
inline constexpr std::string_view kAllWell =
    "All is well: the server is healthy and every installed client is registered.";
// {problems} is the list joined with "; " and the full stop stands here, so the kProblem texts
// begin in lower case and end without one: "Drift found: no server container; a prerequisite check
// failed."
inline constexpr std::string_view kDriftFound =
    "Drift found: {problems}. 'corvanti-cli repair' puts right what it can.";
inline constexpr std::string_view kProblemNoContainer = "no server container";
inline constexpr std::string_view kProblemStopped = "the server is stopped";
inline constexpr std::string_view kProblemUnhealthy = "the server is not healthy";
inline constexpr std::string_view kProblemOutdated = "the server's image is outdated";
inline constexpr std::string_view kProblemBeyondLoopback =
    "the server's port is published beyond this computer (reachable from the network)";
inline constexpr std::string_view kProblemClients = "{count} client(s) not registered as the installer writes it";
inline constexpr std::string_view kProblemPrereqs = "a prerequisite check failed";
inline constexpr std::string_view kProblemUnreadable =
    "{count} client file(s) that cannot be read, which repair leaves for you to mend (named above)";

// Step names reach tools through Observer::step as well as people, so rewording one changes what a
// tool may match on.
inline constexpr std::string_view kStepContainer = "server container";
inline constexpr std::string_view kStepClients = "AI clients";
inline constexpr std::string_view kStepVolume = "data volume";
inline constexpr std::string_view kStepConfigFolder = "local configuration folder";

inline constexpr std::string_view kRepairing = "Repairing: {problems}.";
// Also sent as the message of a kStepContainer step, so a repair with no work still reports one
// step.
inline constexpr std::string_view kNothingToRepair =
    "Nothing to repair: the server is healthy and every installed client is registered as the installer writes it.";
inline constexpr std::string_view kRepaired = "Repair complete.";
inline constexpr std::string_view kRepairFailed = "Repair failed at step: {step}";
inline constexpr std::string_view kReregistering = "Registering again with: {ids}";
inline constexpr std::string_view kClientUntouched = "ERROR: {name}: left untouched: {error}";

inline constexpr std::string_view kRemovingContainer = "Removing the server container '{name}' (its volumes stay)...";
inline constexpr std::string_view kRemovedContainer = "Removed the server container '{name}'.";
inline constexpr std::string_view kRemovedEntry = "Removed the corvanti entry from {name} ({path}).";
inline constexpr std::string_view kNothingToUninstall =
    "Nothing to uninstall: no server container and no client entry.";
inline constexpr std::string_view kKeptVolume =
    "Kept: the data volume '{volume}' (remove it with: docker volume rm {volume})";
// Single quotes keep a path with spaces in one piece when the command is pasted into a shell.
inline constexpr std::string_view kKeptConfig =
    "Kept: the machine id and the local configuration folder '{path}' (remove it with: rm -r '{path}')";
// "Both" means the volume and the folder named by kKeptVolume and kKeptConfig, so it makes sense
// only after those two lines.
inline constexpr std::string_view kPurgeHint = "To remove both as well: corvanti-cli uninstall --purge --yes";
inline constexpr std::string_view kRemovedVolume = "Removed the data volume '{volume}'.";
inline constexpr std::string_view kRemovedConfig = "Removed the local configuration folder '{path}'.";
inline constexpr std::string_view kUninstalled = "Uninstall complete.";
inline constexpr std::string_view kUninstallFailed = "Uninstall failed at step: {step}";
// No ERROR prefix and no capital, unlike the complete error lines above, so it can be filled into
// one as its {error}.
inline constexpr std::string_view kVolumeRemoveFailed = "could not remove the data volume '{volume}': {error}";
inline constexpr std::string_view kConfigRemoveFailed = "could not remove '{path}': {error}";

}  // namespace corvanti::lifecycle::text
