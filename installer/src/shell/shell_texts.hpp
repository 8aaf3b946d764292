// The installer window's texts, byte for byte.
// "{name}" marks a value filled in at run time (see core/format.hpp).
#pragma once

#include <string_view>

// Start-up, the bridge's facilities and the page's security. {operation} is a
// facility operation such as "system.open".
namespace corvanti::msg::shell {
inline constexpr std::string_view kFatal = "error while running Corvanti Installer: {error}";
inline constexpr std::string_view kNoDisplay = "cannot open a display (DISPLAY is '{display}')";
inline constexpr std::string_view kBadSettings = "the built-in application settings are invalid: {error}";
inline constexpr std::string_view kNoPage = "the page '{page}' is not among the built-in assets";
inline constexpr std::string_view kNoRequestFilter = "could not set up the window's request filter: {error}";
inline constexpr std::string_view kPageProcessFailed =
    "the page stopped working again after it was reloaded (its web view process ended or stopped answering)";
inline constexpr std::string_view kNotAllowed = "Operation '{operation}' is not allowed.";
inline constexpr std::string_view kTargetNotAllowed =
    "Operation 'system.open' is not allowed for the target '{target}': only mailto:, tel:, http:// and "
    "https:// addresses can be opened.";
inline constexpr std::string_view kNotAvailable = "Operation '{operation}' is not available in this window.";
inline constexpr std::string_view kBadMessage = "The page sent a message the installer cannot read: {error}";
// What kBadMessage says of a message.
inline constexpr std::string_view kHoldsNul = "it holds a NUL character";
inline constexpr std::string_view kBatchNotNumbered = "the batch holds no numbered calls";
inline constexpr std::string_view kAnotherBatch = "another page's batch is under way";
inline constexpr std::string_view kBatchInBatch = "a batch cannot hold another";
inline constexpr std::string_view kNoOperation = "it names no operation";
inline constexpr std::string_view kNoDownloadNamed = "it names no download whose events it asks for";
inline constexpr std::string_view kNoCommandName = "the command has no name";
inline constexpr std::string_view kTargetNotText = "the target is not text";
inline constexpr std::string_view kExitCodeNotInteger = "the exit code is not an integer";
inline constexpr std::string_view kAfterNotCount = "'after' is not a count";
inline constexpr std::string_view kOpenFailed = "Could not open '{target}': {error}";
inline constexpr std::string_view kRelaunchFailed = "Could not restart the installer: {error}";
inline constexpr std::string_view kNotFound = "Not found";

// Reading app.json; {path} is a member's path such as "window.label".
inline constexpr std::string_view kSettingsNotJson = "app.json is not valid JSON";
inline constexpr std::string_view kSettingMissing = "'{path}' is missing";
inline constexpr std::string_view kSettingWrongKind = "'{path}' has the wrong kind of value";
inline constexpr std::string_view kBadOpenTargets = "a permission's 'openTargets' is not a valid pattern: {error}";
inline constexpr std::string_view kWindowSize = "the window's size must be positive";
}  // namespace corvanti::msg::shell

// The page's update jobs (updates.cpp, built_in_updates.cpp): refusals the
// banner shows after "Update failed: ", as it shows the self-update's
// (update/update_texts.hpp).
namespace corvanti::msg::update {
inline constexpr std::string_view kNotDownloaded = "The update has not been downloaded yet.";
inline constexpr std::string_view kUnknownUpdate = "This update is no longer known; check for updates again.";
inline constexpr std::string_view kBusy = "An update is already being downloaded or installed.";
inline constexpr std::string_view kNoProgram = "Could not find the installer's own program file: {error}";
}  // namespace corvanti::msg::update
