/*
 * Loads JSON files as values and applies a caller's change to them under a lock. A change first
 * tries to work on the text itself, building just the member concerned; a text that this way
 * declines is parsed whole, changed and rendered again. Both ways end in the same file
 * replacement, and failures to read, parse or write come back as user-facing texts. Reading or
 * writing a document on its own takes no lock, so a separate read followed by a write can lose
 * another run's change.
 */
#include "commands/document.hpp"

#include <optional>
#include <stdexcept>
#include <utility>

#include "commands/document_texts.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "json/strict.hpp"
#include "json/text.hpp"

namespace corvanti::document {

namespace m = msg::documents;

// A dangling link counts as missing, and so does a path whose status cannot be read: this overload
// reports through `ec` instead of throwing, and the result is then false.
bool item_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (!is_valid_utf8(*bytes)) return std::unexpected(std::string(m::kNotUtf8));
  return bytes;
}

namespace {

// A file's text as a document (blank text is an empty object); errors name
// the file as `shown`.
std::expected<Json, std::string> document_of(const std::string& bytes, const std::string& shown) {
  // `text` is a view into `bytes` and must not outlive it. update passes an empty string for a
  // missing file, which ends up as an empty object here.
  const std::string_view text = trim(bytes);
  if (text.empty()) return Json::object();
  auto value = strict_json::parse(text, bytes);
  if (!value) return std::unexpected(fill(m::kInvalidJson, {{"path", shown}, {"error", value.error()}}));
  return value;
}

std::unexpected<std::string> read_failed(const std::string& shown, std::string_view error) {
  return std::unexpected(fill(m::kReadFailed, {{"path", shown}, {"error", error}}));
}

}  // namespace

std::expected<Json, std::string> read_document(const std::filesystem::path& path) {
  if (!item_exists(path)) return Json::object();
  const std::string shown = platform::path_text(path);
  auto bytes = read_text(path);
  if (!bytes) return read_failed(shown, bytes.error());
  return document_of(*bytes, shown);
}

namespace {

std::expected<void, std::string> create_folder_of(const std::filesystem::path& path) {
  // A bare name such as "a.json" has an empty parent path, so there is nothing to create.
  if (const auto folder = path.parent_path(); !folder.empty()) {
    if (auto made = platform::create_folders(folder); !made) {
      return std::unexpected(
          fill(m::kCreateFolderFailed, {{"folder", platform::path_text(folder)}, {"error", made.error()}}));
    }
  }
  return {};
}

std::unexpected<std::string> write_failed(const std::filesystem::path& path, std::string_view error) {
  return std::unexpected(fill(m::kWriteFailed, {{"path", platform::path_text(path)}, {"error", error}}));
}

}  // namespace

namespace {

std::expected<void, std::string> write_text(const std::filesystem::path& path, std::string_view text) {
  if (auto written = platform::replace_file(path, text); !written) return write_failed(path, written.error());
  return {};
}

}  // namespace

std::expected<void, std::string> write_document(const std::filesystem::path& path, const Json& value) {
  if (auto made = create_folder_of(path); !made) return made;
  // Rendering comes before the write, so a value that cannot be rendered leaves the old file as it
  // was.
  auto text = strict_json::render(value);
  if (!text) return std::unexpected(fill(m::kSerializeFailed, {{"error", text.error()}}));
  return write_text(path, *text);
}

std::expected<platform::FileLock, std::string> take_lock(const std::filesystem::path& lock_file) {
  auto lock = platform::FileLock::take(lock_file);
  if (!lock) {
    return std::unexpected(fill(m::kLockFailed, {{"path", platform::path_text(lock_file)}, {"error", lock.error()}}));
  }
  return lock;
}

namespace {

// The root object cut down to its member `key` (when present), for a change.
Json part_of(Json& root, const std::string& key) {
  Json part = Json::object();
  // The value is moved out, so `root` still has the key but with a moved-from value; update must
  // erase it before merging.
  if (const auto it = root.find(key); it != root.end()) part[key] = std::move(*it);
  return part;
}

// A change's result must stay an object, or the other members would be lost.
void require_object_after(const Json& part) {
  // Thrown rather than returned, because it marks a mistake in the calling code and not a
  // condition the user can mend. Both ways check this before writing.
  if (!part.is_object()) throw std::logic_error("a document change replaced the root object");
}

// The quick way for the common case, a file of plain JSON with an object at
// its root: only the member the change sees is built; every other member goes
// from the text to the new text without being built, in the same bytes the
// general way writes. Nothing when the text is left to the general way.
std::optional<std::expected<void, std::string>> update_quickly(const std::filesystem::path& path,
                                                               const std::string& bytes, const std::string& key,
                                                               const Change& change) {
  const std::string_view text = trim(bytes);
  // A refused text is left to the general way, whose parse then supplies the error for the user.
  if (text.empty() || strict_json::refused(text, bytes)) return std::nullopt;
  auto outline = json_text::Outline::read(text);
  if (!outline || !outline->root_is_object()) return std::nullopt;
  Json part = Json::object();
  if (auto value = outline->member(key)) part[key] = std::move(*value);
  // From here on the function must return a result and not nullopt: the general way would
  // otherwise run the change a second time.
  if (auto changed = change(part); !changed) return changed;
  require_object_after(part);
  std::string rendered;
  // Just the rendering is guarded; an exception thrown by the change itself passes through to the
  // caller of update.
  try {
    rendered = outline->render_with(key, part);
  } catch (const Json::exception& e) {
    return std::unexpected(fill(m::kSerializeFailed, {{"error", e.what()}}));
  }
  return write_text(path, rendered);
}

}  // namespace

std::expected<void, std::string> update(const std::filesystem::path& path, std::string_view member,
                                        const Change& change) {
  if (auto made = create_folder_of(path); !made) return made;
  auto lock_file = platform::lock_file_for(path);
  if (!lock_file) return write_failed(path, lock_file.error());
  // Taken before the file is looked at. Reading first would let another run write in between, and
  // its change would be overwritten. `lock` has to live until the write is done.
  auto lock = take_lock(*lock_file);
  if (!lock) return write_failed(path, lock.error());
  const std::string key(member);
  std::string bytes;
  if (item_exists(path)) {
    auto read = read_text(path);
    if (!read) return read_failed(platform::path_text(path), read.error());
    bytes = std::move(*read);
    // This tests the optional, not the result inside it, so a failed quick update is returned here
    // as well and does not fall through.
    if (auto done = update_quickly(path, bytes, key, change)) return *done;
  }
  auto value = document_of(bytes, platform::path_text(path));
  if (!value) return std::unexpected(value.error());
  Json& root = *value;
  // With a root such as [1,2] there is no member to pick out, so `member` goes unused, and the
  // change may even replace the root.
  if (!root.is_object()) {
    if (auto changed = change(root); !changed) return changed;
    return write_document(path, root);
  }
  Json part = part_of(root, key);
  if (auto changed = change(part); !changed) return changed;
  require_object_after(part);
  // With key "a" and root {"a":1,"b":2}, a change that leaves {} gives {"b":2}, and one that
  // leaves {"a":3} gives "a" the value 3. Without the erase, a removed "a" would stay in the file.
  // Another name left in `part` is written too, over a member of that name.
  root.erase(key);
  for (auto& [name, value_of_member] : part.items()) root[name] = std::move(value_of_member);
  return write_document(path, root);
}

}  // namespace corvanti::document
