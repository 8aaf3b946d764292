// Configuration documents and the files the installer rewrites: their texts,
// byte for byte. What the JSON reader and the platform say of a file fills in
// {error} (json/json_texts.hpp, platform/platform_texts.hpp).
// "{name}" marks a value filled in at run time (see core/format.hpp).
#pragma once

#include <string_view>

namespace corvanti::msg::documents {
inline constexpr std::string_view kReadFailed = "Failed to read '{path}': {error}. Check file permissions.";
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view kInvalidJson =
    "File '{path}' contains invalid JSON: {error}. Please fix the JSON manually or back up and delete the "
    "file, then retry.";
inline constexpr std::string_view kCreateFolderFailed =
    "Failed to create directory '{folder}': {error}. Check permissions.";
inline constexpr std::string_view kSerializeFailed = "Failed to serialize JSON: {error}. This is a bug.";
inline constexpr std::string_view kWriteFailed =
    "Failed to write '{path}': {error}. Check file permissions and disk space.";
// The {error} of kReadFailed and kWriteFailed for the lock a rewrite takes.
inline constexpr std::string_view kLockFailed = "its lock file '{path}' could not be taken: {error}";
}  // namespace corvanti::msg::documents
