// The command table's refusals of a call, byte for byte.
// "{name}" marks a value filled in at run time (see core/format.hpp).
#pragma once

#include <string_view>

// The bridge's own refusals.
namespace corvanti::msg::bridge {
inline constexpr std::string_view kUnknownCommand = "Command '{name}' does not exist.";
inline constexpr std::string_view kArgumentsNotJson = "The arguments of command '{name}' are not valid JSON: {error}";
inline constexpr std::string_view kArgumentsNotObject = "The arguments of command '{name}' must be a JSON object.";
inline constexpr std::string_view kMissingArgument = "Command '{name}' needs the argument '{argument}'.";
inline constexpr std::string_view kNotText = "Argument '{argument}' of command '{name}' must be a string.";
inline constexpr std::string_view kNotTextOrNull =
    "Argument '{argument}' of command '{name}' must be a string or null.";
inline constexpr std::string_view kNotTextList =
    "Argument '{argument}' of command '{name}' must be an array of strings.";
inline constexpr std::string_view kNulInText =
    "Argument '{argument}' of command '{name}' holds a NUL character, which no program can be given.";
inline constexpr std::string_view kBodyThrew = "Command '{name}' failed unexpectedly: {error}";
inline constexpr std::string_view kUnknownException = "an exception of unknown type";
}  // namespace corvanti::msg::bridge
