#include "commands/document.hpp"

#include <algorithm>

#include "core/format.hpp"
#include "core/messages.hpp"
#include "core/text.hpp"

namespace corvanti::document {
namespace {

namespace m = msg::documents;

constexpr std::string_view kByteOrderMarkBytes = "\xEF\xBB\xBF";

// The deepest nesting of arrays and objects, ignoring brackets inside strings.
// Checked before parsing so that a hostile file cannot exhaust the stack.
int nesting_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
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

std::expected<Json, std::string> parse_strict(std::string_view text, std::string_view whole) {
  const std::size_t start = static_cast<std::size_t>(text.data() - whole.data());
  // The reader would skip a byte-order mark silently; a strict file has none.
  if (text.starts_with(kByteOrderMarkBytes)) {
    return std::unexpected(syntax_error(whole, start, start == 0 ? m::kByteOrderMark : m::kByteOrderMarkInside));
  }
  // The reader takes a NUL byte for the end of the text and would silently
  // drop whatever follows it; JSON allows none anywhere.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(syntax_error(whole, start + nul, m::kNulByte));
  }
  if (nesting_depth(text) > kMaxDepth) {
    return std::unexpected(fill(m::kTooDeep, {{"depth", std::to_string(kMaxDepth)}}));
  }
  try {
    return Json::parse(text, nullptr, true, false);
  } catch (const Json::exception&) {
    FaultFinder finder;
    (void)Json::sax_parse(text, &finder, nlohmann::json::input_format_t::json, true, false);
    return std::unexpected(syntax_error(whole, start + finder.offset, finder.description));
  }
}

std::expected<std::string, std::string> render(const Json& value) {
  try {
    return value.dump(2);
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

std::expected<Json, std::string> read_document(const std::filesystem::path& path) {
  if (!item_exists(path)) return Json::object();
  const std::string shown = platform::path_text(path);
  auto bytes = read_text(path);
  if (!bytes) return std::unexpected(fill(m::kReadFailed, {{"path", shown}, {"error", bytes.error()}}));
  const std::string_view text = trim(*bytes);
  if (text.empty()) return Json::object();
  auto value = parse_strict(text, *bytes);
  if (!value) return std::unexpected(fill(m::kInvalidJson, {{"path", shown}, {"error", value.error()}}));
  return value;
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

std::expected<void, std::string> write_document(const std::filesystem::path& path, const Json& value) {
  if (auto made = create_folder_of(path); !made) return made;
  auto text = render(value);
  if (!text) return std::unexpected(fill(m::kSerializeFailed, {{"error", text.error()}}));
  if (auto written = platform::replace_file(path, *text); !written) return write_failed(path, written.error());
  return {};
}

std::expected<platform::FileLock, std::string> take_lock(const std::filesystem::path& lock_file) {
  auto lock = platform::FileLock::take(lock_file);
  if (!lock) {
    return std::unexpected(fill(m::kLockFailed, {{"path", platform::path_text(lock_file)}, {"error", lock.error()}}));
  }
  return lock;
}

std::expected<void, std::string> update(const std::filesystem::path& path, const Change& change) {
  if (auto made = create_folder_of(path); !made) return made;
  auto lock_file = platform::lock_file_for(path);
  if (!lock_file) return write_failed(path, lock_file.error());
  auto lock = take_lock(*lock_file);
  if (!lock) return write_failed(path, lock.error());
  auto value = read_document(path);
  if (!value) return std::unexpected(value.error());
  if (auto changed = change(*value); !changed) return changed;
  return write_document(path, *value);
}

}  // namespace corvanti::document
