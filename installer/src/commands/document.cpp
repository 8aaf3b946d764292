#include "commands/document.hpp"

#include "commands/json_text.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/format.hpp"
#include "core/messages.hpp"
#include "core/text.hpp"

namespace corvanti::document {
namespace {

namespace m = msg::documents;

constexpr std::string_view kByteOrderMarkBytes = "\xEF\xBB\xBF";

// The deepest nesting of arrays and objects, ignoring brackets inside strings.
// Checked before parsing so that a hostile file cannot exhaust the stack.
// A string is skipped from quote to quote with memchr (most of a settings
// file's bytes are inside strings); a quote is the string's end unless an odd
// number of backslashes comes right before it.
int nesting_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char c = *p++;
    if (c == '"') {
      for (;;) {
        const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
        if (!quote) return deepest;  // an unterminated string: the reader reports it
        const char* before = quote;
        while (before > p && before[-1] == '\\') --before;
        p = quote + 1;
        if ((quote - before) % 2 == 0) break;
      }
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// A fault at byte `offset` of `text`, placed as an editor shows it: lines end
// at a line feed, a carriage return and line feed, or a lone carriage return;
// the column counts characters, not bytes. Both start at 1.
std::string syntax_error(std::string_view text, std::size_t offset, std::string_view description) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      ++line;
      column = 1;
    } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return fill(m::kSyntaxError,
              {{"line", std::to_string(line)}, {"column", std::to_string(column)}, {"description", description}});
}

// The reader's description without its own framing: "[json.exception.…] parse
// error at line 1, column 7: syntax error while parsing value - invalid
// literal" becomes "while parsing value - invalid literal".
std::string_view bare_description(std::string_view what) {
  if (const auto id_end = what.find("] "); what.starts_with("[json.exception.") && id_end != std::string_view::npos) {
    what.remove_prefix(id_end + 2);
  }
  if (const auto place_end = what.find(": "); what.starts_with("parse error") && place_end != std::string_view::npos) {
    what.remove_prefix(place_end + 2);
  }
  if (what.starts_with("syntax error ")) what.remove_prefix(13);
  if (what.starts_with("- ")) what.remove_prefix(2);
  return what;
}

// Reads without building anything, to find where and why the reader stopped.
class FaultFinder : public nlohmann::json_sax<Json> {
 public:
  std::size_t offset = 0;
  std::string description;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }

  // `position` counts the bytes read, the offending one included; a number
  // out of range is reported once all of it is read, so its place is where
  // it starts.
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& error) override {
    const bool whole_token = error.id == 406;
    offset = whole_token ? position - std::min(position, last_token.size()) : (position > 0 ? position - 1 : 0);
    // The bytes it quotes may end inside a character: shown as U+FFFD.
    description = to_valid_utf8(bare_description(error.what()));
    return false;
  }
};

}  // namespace

namespace {

// Why the text is refused before either reader looks at it, if it is.
std::optional<std::string> refused(std::string_view text, std::string_view whole) {
  const std::size_t start = static_cast<std::size_t>(text.data() - whole.data());
  // The reader would skip a byte-order mark silently; a strict file has none.
  if (text.starts_with(kByteOrderMarkBytes)) {
    return syntax_error(whole, start, start == 0 ? m::kByteOrderMark : m::kByteOrderMarkInside);
  }
  // The reader takes a NUL byte for the end of the text and would silently
  // drop whatever follows it; JSON allows none anywhere.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return syntax_error(whole, start + nul, m::kNulByte);
  }
  if (nesting_depth(text) > kMaxDepth) return fill(m::kTooDeep, {{"depth", std::to_string(kMaxDepth)}});
  return std::nullopt;
}

}  // namespace

std::expected<Json, std::string> parse_strict(std::string_view text, std::string_view whole) {
  if (auto refusal = refused(text, whole)) return std::unexpected(std::move(*refusal));
  if (is_valid_utf8(text)) {
    if (auto quick = json_text::read(text)) return std::move(*quick);
  }
  try {
    return Json::parse(text, nullptr, true, false);
  } catch (const Json::exception&) {
    FaultFinder finder;
    (void)Json::sax_parse(text, &finder, nlohmann::json::input_format_t::json, true, false);
    const std::size_t start = static_cast<std::size_t>(text.data() - whole.data());
    return std::unexpected(syntax_error(whole, start + finder.offset, finder.description));
  }
}

std::expected<std::string, std::string> render(const Json& value) {
  try {
    std::string out;
    json_text::append_value(out, value, 0);
    return out;
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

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
  const std::string_view text = trim(bytes);
  if (text.empty()) return Json::object();
  auto value = parse_strict(text, bytes);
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
  auto text = render(value);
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
  if (const auto it = root.find(key); it != root.end()) part[key] = std::move(*it);
  return part;
}

// A change's result must stay an object, or the other members would be lost.
void require_object_after(const Json& part) {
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
  if (text.empty() || refused(text, bytes)) return std::nullopt;
  auto outline = json_text::Outline::read(text);
  if (!outline || !outline->root_is_object()) return std::nullopt;
  Json part = Json::object();
  if (auto value = outline->member(key)) part[key] = std::move(*value);
  if (auto changed = change(part); !changed) return changed;
  require_object_after(part);
  std::string rendered;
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
  auto lock = take_lock(*lock_file);
  if (!lock) return write_failed(path, lock.error());
  const std::string key(member);
  std::string bytes;
  if (item_exists(path)) {
    auto read = read_text(path);
    if (!read) return read_failed(platform::path_text(path), read.error());
    bytes = std::move(*read);
    if (auto done = update_quickly(path, bytes, key, change)) return *done;
  }
  auto value = document_of(bytes, platform::path_text(path));
  if (!value) return std::unexpected(value.error());
  Json& root = *value;
  if (!root.is_object()) {
    if (auto changed = change(root); !changed) return changed;
    return write_document(path, root);
  }
  Json part = part_of(root, key);
  if (auto changed = change(part); !changed) return changed;
  require_object_after(part);
  root.erase(key);
  for (auto& [name, value_of_member] : part.items()) root[name] = std::move(value_of_member);
  return write_document(path, root);
}

}  // namespace corvanti::document
