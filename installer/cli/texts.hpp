// Every text corvanti-cli shows of its own, byte for byte, in one place, and
// its exit statuses. "{name}" marks a value filled in at run time. What the
// commands answer comes from the text header beside the module that answers
// (commands/container_texts.hpp, for one) and is shown as it is; the lines of
// install, status, repair and uninstall from lifecycle/texts.hpp.
#pragma once

#include <string_view>

#include "lifecycle/texts.hpp"

namespace corvanti::cli {

enum Exit : int {
  kExitOk = 0,
  kExitFailed = 1,         // a command's error text; install: a step failed
  kExitUsage = 2,          // bad command line or refused call; nothing ran
  kExitOutputFailed = 3,   // all went well but standard output could not be written
  kExitClientsFailed = 4,  // install: server healthy, a client not registered
  kExitNoUpdate = 5,       // update: the running version is the newest; nothing installed
  kExitDrift = 1,          // status: something is not as the installer left it
};

namespace text {

// A failure's line, shared with the life cycle's steps.
using lifecycle::text::kError;

inline constexpr std::string_view kUsage =
    "usage: corvanti-cli list\n"
    "       corvanti-cli call NAME [ARGS_JSON]\n"
    "       corvanti-cli install [--clients all|none|ID[,ID...]] [--json]\n"
    "       corvanti-cli status [--json]\n"
    "       corvanti-cli repair [--clients all|none|ID[,ID...]] [--json]\n"
    "       corvanti-cli uninstall [--clients all|none|ID[,ID...]] [--purge --yes] [--json]\n"
    "       corvanti-cli update check\n"
    "       corvanti-cli update install [--program PATH]\n"
    "       corvanti-cli --compare-versions A B\n"
    "       corvanti-cli --version";
inline constexpr std::string_view kVersion = "{product} {version}";
inline constexpr std::string_view kNotAVersion =
    "--compare-versions: '{value}' is not a version (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD])";
inline constexpr std::string_view kOutputFailed = "corvanti-cli: could not write to standard output: {error}";
inline constexpr std::string_view kUnexpected = "corvanti-cli: unexpected failure: {error}";

// The command lines of install, status, repair and uninstall.
inline constexpr std::string_view kUnknownOption = "{verb}: unknown option '{option}'";
inline constexpr std::string_view kClientsTwice = "{verb}: --clients is given more than once";
inline constexpr std::string_view kBadClients =
    "{verb}: --clients takes all, none, or client ids separated by commas (got '{value}')";
inline constexpr std::string_view kPurgeNeedsYes =
    "uninstall: --purge removes the server's data volume and the machine id for good; add --yes to confirm";
inline constexpr std::string_view kOptionNotHere = "{verb}: {option} is not an option of {verb}";

// update check / update install.
inline constexpr std::string_view kUpdateUnknownOption = "update install: unknown option '{option}'";
inline constexpr std::string_view kUpdateAvailable = "{product} {version} is available (running {current}).";
inline constexpr std::string_view kUpdateDate = "Published: {date}";
inline constexpr std::string_view kUpdateNotes = "Notes: {notes}";
inline constexpr std::string_view kUpToDate = "{product} {version} is up to date.";
inline constexpr std::string_view kUpdateDownloading = "Downloading {product} {version}...";
inline constexpr std::string_view kUpdateReceived = "Downloaded {received} of {total} bytes";
inline constexpr std::string_view kUpdateReceivedOpen = "Downloaded {received} bytes";
inline constexpr std::string_view kUpdateVerified = "Download complete: {bytes} bytes, signature verified.";
inline constexpr std::string_view kUpdateInstalling = "Installing over {path}...";
inline constexpr std::string_view kUpdateInstalled = "Installed {product} {version} as {path}.";

// What --json's "meaning" says of each exit status.
inline constexpr std::string_view kMeaningHealthy =
    "the server is healthy and every installed client is registered as the installer writes it";
inline constexpr std::string_view kMeaningDrift = "drift found: the installation is not as the installer left it";
inline constexpr std::string_view kMeaningDone = "done: nothing needed changing";
inline constexpr std::string_view kMeaningChanged = "done: the changes listed were made";
inline constexpr std::string_view kMeaningFailed = "a step failed; see the steps";
inline constexpr std::string_view kMeaningClientsFailed = "the server is healthy, but a client could not be registered";

}  // namespace text
}  // namespace corvanti::cli
