// Machine identity and the local configuration folder: their texts, byte for
// byte.
// "{name}" marks a value filled in at run time (see core/format.hpp).
#pragma once

#include <string_view>

namespace corvanti::msg::machine {
inline constexpr std::string_view kNoHome = "Could not determine home directory.";
// Reading .machine_id and creating the folder use the documents texts.
inline constexpr std::string_view kWriteFailed = "Failed to write '{path}': {error}. Check disk space and permissions.";
inline constexpr std::string_view kSerializeFailed = "Failed to serialize wrapper.json: {error}. This is a bug.";
inline constexpr std::string_view kConfigNotFound =
    "Corvanti config not found at '{path}'. Run the installer setup first.";
inline constexpr std::string_view kConfigEmpty = "Corvanti config at '{path}' is empty. Run the installer setup first.";
inline constexpr std::string_view kConfigInvalid =
    "Corvanti config at '{path}' contains invalid JSON: {error}. You may need to delete it and re-run the "
    "installer.";
// A wrapper.json that could not be used is kept under another name before a
// new one is written.
inline constexpr std::string_view kWrapperKept = "[installer] kept the unusable wrapper.json as '{path}' ({reason})";
}  // namespace corvanti::msg::machine
