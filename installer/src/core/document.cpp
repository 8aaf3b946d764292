/*
 * Reads configuration files into JSON values and writes them back, handing failures on as text. A
 * read goes from the existence check through the bytes, the UTF-8 check and trimming to
 * parse_strict, which turns down a byte-order mark, a NUL or excess nesting before the JSON
 * library sees the text. A write makes the parent folder, renders in memory and only then replaces
 * the file. The lower functions return bare descriptions; read_document and write_document wrap
 * them in user-facing sentences.
 */
#include "core/document.hpp"

#include <algorithm>

#include "core/format.hpp"
#include "core/messages.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace corvanti::document {
namespace {

namespace m = msg::documents;

// The deepest nesting of arrays and objects, ignoring brackets inside strings.
// Checked before parsing so that a hostile file cannot exhaust the stack.
int nesting_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      // An escape covers just the next character, so the quote in \" does not end the string and a
      // bracket after it is still string text.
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
      // The opener is counted before the comparison: "[{}]" goes to 1, then 2, and yields 2.
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      // Surplus closers can take this below zero; the parser stops at the first of them, so
      // brackets after it never nest.
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::expected<Json, std::string> parse_strict(std::string_view text) {
  // The reader would skip a byte-order mark silently; a strict file has none.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(std::string(m::kByteOrderMark));
  }
  // The reader takes a NUL byte for the end of the text and would silently
  // drop whatever follows it; JSON allows none anywhere.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    const std::string_view head = text.substr(0, nul);
    const auto line_start = head.rfind('\n');
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
    const std::size_t column = nul - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return std::unexpected(
        fill(m::kNulByte, {{"line", std::to_string(line)}, {"column", std::to_string(column)}}));
  }
  if (nesting_depth(text) > kMaxDepth) {
    return std::unexpected(fill(m::kTooDeep, {{"depth", std::to_string(kMaxDepth)}}));
  }
  try {
    // No callback, exceptions on, comments not ignored: a comment in the file is a syntax error.
    return Json::parse(text, nullptr, true, false);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<std::string, std::string> render(const Json& value) {
  try {
    // dump throws on a string that is not valid UTF-8, which a value built in memory can hold.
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
  // The root may be of any kind: a file holding [] comes back as an array, so callers check for an
  // object themselves.
  auto value = parse_strict(text);
  if (!value) return std::unexpected(fill(m::kInvalidJson, {{"path", shown}, {"error", value.error()}}));
  return value;
}

std::expected<void, std::string> write_document(const std::filesystem::path& path, const Json& value) {
  if (const auto folder = path.parent_path(); !folder.empty()) {
    if (auto made = platform::create_folders(folder); !made) {
      return std::unexpected(
          fill(m::kCreateFolderFailed, {{"folder", platform::path_text(folder)}, {"error", made.error()}}));
    }
  }
  // Rendered before the file is touched, so a value that cannot be serialized leaves the old
  // content in place.
  auto text = render(value);
  if (!text) return std::unexpected(fill(m::kSerializeFailed, {{"error", text.error()}}));
  if (auto written = platform::replace_file(path, *text); !written) {
    return std::unexpected(
        fill(m::kWriteFailed, {{"path", platform::path_text(path)}, {"error", written.error()}}));
  }
  return {};
}

}  // namespace corvanti::document
