// JSON documents the installer reads and rewrites: AI clients' configuration
// files and its own wrapper.json.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "platform/platform.hpp"

namespace corvanti::document {

// True when the item's attributes can be read (links followed).
bool item_exists(const std::filesystem::path& path);

// The whole file as UTF-8 text; the error is the system's description, or
// says why the item is not read (not a regular file, too large, not UTF-8).
std::expected<std::string, std::string> read_text(const std::filesystem::path& path);

// Reads a configuration document: a missing file or blank text is an empty
// object. Errors are the user-facing texts naming the file.
std::expected<Json, std::string> read_document(const std::filesystem::path& path);

// Creates the folder if needed and replaces the file with the rendered value.
std::expected<void, std::string> write_document(const std::filesystem::path& path, const Json& value);

// Takes the lock at `lock_file` (see platform::FileLock); the error says which
// lock could not be taken and why, for the {error} of a write-failure text.
std::expected<platform::FileLock, std::string> take_lock(const std::filesystem::path& lock_file);

// A change to a document; its error is the user-facing text.
using Change = std::function<std::expected<void, std::string>(Json&)>;

// Reads the document, applies the change and writes the result while holding
// the document's lock, so that installer runs changing one file at the same
// time (through any of its links) take turns and none loses another's change.
// The change sees the root object holding only its member `member` (when the
// file has it); what the change leaves in that object replaces the member,
// and every other member is written back as it was. A root that is not an
// object is handed to the change whole. Creates the folder first; nothing is
// written when reading or the change fails. Errors are the user-facing texts
// of read_document and write_document.
std::expected<void, std::string> update(const std::filesystem::path& path, std::string_view member,
                                        const Change& change);

}  // namespace corvanti::document
