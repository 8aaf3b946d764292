#include "commands/document.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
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

// A reader for the common case, several times quicker than the general one
// (which keeps every byte of a token for its messages). It takes only text
// that it can read exactly as the general reader would, with the same values;
// anything else (a fault, an unusual number) it leaves to the general reader,
// which then reads it or says what is wrong. The nesting depth is checked
// before either runs.
class QuickReader {
 public:
  explicit QuickReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<Json> read() {
    Json value;
    if (!value_into(value)) return std::nullopt;
    skip_space();
    if (p_ != end_) return std::nullopt;
    return value;
  }

 private:
  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool value_into(Json& out) {
    skip_space();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object_into(out);
      case '[': return array_into(out);
      case '"': {
        std::string text;
        if (!string_into(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't': out = true; return literal("true");
      case 'f': out = false; return literal("false");
      case 'n': out = nullptr; return literal("null");
      default: return number_into(out);
    }
  }

  bool object_into(Json& out) {
    ++p_;
    out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      skip_space();
      if (p_ == end_ || *p_ != '"') return false;
      std::string key;
      if (!string_into(key)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      Json value;
      if (!value_into(value)) return false;
      // Keys that come in order (a file this installer wrote) go on at the
      // end at once; a key given twice keeps its last value.
      if (members.empty() || members.rbegin()->first < key) {
        members.emplace_hint(members.end(), std::move(key), std::move(value));
      } else {
        members.insert_or_assign(std::move(key), std::move(value));
      }
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_++ != ',') return false;
    }
  }

  bool array_into(Json& out) {
    ++p_;
    out = Json::array();
    auto& elements = out.get_ref<Json::array_t&>();
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      elements.emplace_back();
      if (!value_into(elements.back())) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_++ != ',') return false;
    }
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u".
  bool code_unit(char32_t& unit) {
    if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
    unit = 0;
    for (int i = 2; i < 6; ++i) {
      const int d = hex_digit(p_[i]);
      if (d < 0) return false;
      unit = unit * 16 + static_cast<char32_t>(d);
    }
    p_ += 6;
    return true;
  }

  static void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  // The text is known to be valid UTF-8 (checked once, before reading).
  bool string_into(std::string& out) {
    ++p_;
    for (;;) {
      const char* start = p_;
      while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
      out.append(start, p_);
      if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      if (end_ - p_ < 2) return false;
      const char escaped = p_[1];
      if (escaped == 'u') {
        char32_t unit = 0;
        if (!code_unit(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          char32_t low = 0;
          if (!code_unit(low) || low < 0xDC00 || low > 0xDFFF) return false;
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, unit);
        continue;
      }
      p_ += 2;
      switch (escaped) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: return false;
      }
    }
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?; a whole number that fits
  // is an integer (signed when negative), anything else a double.
  bool number_into(Json& out) {
    const char* start = p_;
    const auto digits = [&] {
      const char* from = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ > from;
    };
    const bool negative = p_ < end_ && *p_ == '-';
    if (negative) ++p_;
    if (p_ < end_ && *p_ == '0') {
      ++p_;
    } else if (!(p_ < end_ && *p_ >= '1' && *p_ <= '9') || !digits()) {
      return false;
    }
    bool whole = true;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      whole = false;
      if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      whole = false;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    if (whole) {
      if (negative) {
        std::int64_t v = 0;
        if (std::from_chars(start, p_, v).ec == std::errc{}) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(start, p_, v).ec == std::errc{}) {
          out = v;
          return true;
        }
      }
    }
    // A double, correctly rounded like the general reader's strtod; one out
    // of range is left to the general reader.
    double v = 0;
    if (std::from_chars(start, p_, v).ec != std::errc{}) return false;
    out = v;
    return true;
  }

  const char* p_;
  const char* end_;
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
  if (is_valid_utf8(text)) {
    if (auto quick = QuickReader(text).read()) return std::move(*quick);
  }
  try {
    return Json::parse(text, nullptr, true, false);
  } catch (const Json::exception&) {
    FaultFinder finder;
    (void)Json::sax_parse(text, &finder, nlohmann::json::input_format_t::json, true, false);
    return std::unexpected(syntax_error(whole, start + finder.offset, finder.description));
  }
}

namespace {

// A string as the reader's own writer puts it (quotes, escapes), appended;
// text that needs no escape, the usual case, is copied as it is.
void append_string(std::string& out, const std::string& text) {
  bool plain = true, ascii = true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == '"' || c == '\\') {
      plain = false;
      break;
    }
    ascii = ascii && byte < 0x80;
  }
  if (plain && (ascii || is_valid_utf8(text))) {
    out += '"';
    out += text;
    out += '"';
  } else {
    out += Json(text).dump();  // escapes; invalid UTF-8 throws as a whole dump would
  }
}

// Writes what `value.dump(2)` writes, byte for byte, without its per-byte
// escaping of every string; numbers with a fraction are left to its writer.
void append_value(std::string& out, const Json& value, std::size_t indent) {
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out += ",\n";
        first = false;
        out.append(indent + 2, ' ');
        append_string(out, key);
        out += ": ";
        append_value(out, member, indent + 2);
      }
      out += '\n';
      out.append(indent, ' ');
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ",\n";
        first = false;
        out.append(indent + 2, ' ');
        append_value(out, element, indent + 2);
      }
      out += '\n';
      out.append(indent, ' ');
      out += ']';
      return;
    }
    case Json::value_t::string:
      append_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    default:  // fractions, and kinds no document holds
      out += value.dump(2);
      return;
  }
}

}  // namespace

std::expected<std::string, std::string> render(const Json& value) {
  try {
    std::string out;
    append_value(out, value, 0);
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
