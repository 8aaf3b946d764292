// JSON documents the installer reads and rewrites: AI clients' configuration
// files and its own wrapper.json.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace corvanti::document {

// Deepest nesting accepted from a file; anything deeper is refused as invalid.
inline constexpr int kMaxDepth = 512;

// Strict JSON: no comments, no trailing commas, no leading byte-order mark,
// nesting at most kMaxDepth; a key given twice keeps its last value. The error
// is the reader's description.
std::expected<Json, std::string> parse_strict(std::string_view text);

// Two-space indentation, one member or element per line, keys in ascending
// byte order, {} and [] for empty, non-ASCII as is, no final newline.
std::expected<std::string, std::string> render(const Json& value);

// True when the item's attributes can be read (links followed).
bool item_exists(const std::filesystem::path& path);

// The whole file as UTF-8 text; the error is the system's description, or
// says the bytes are not UTF-8.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path);

// Reads a configuration document: a missing file or blank text is an empty
// object. Errors are the user-facing texts naming the file.
std::expected<Json, std::string> read_document(const std::filesystem::path& path);

// Creates the folder if needed and replaces the file with the rendered value.
std::expected<void, std::string> write_document(const std::filesystem::path& path, const Json& value);

}  // namespace corvanti::document
