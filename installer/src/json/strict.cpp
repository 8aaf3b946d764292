#include "json/strict.hpp"

#include "json/text.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/format.hpp"
#include "core/text.hpp"
#include "json/json_texts.hpp"

namespace corvanti::strict_json {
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

std::expected<Json, std::string> parse(std::string_view text, std::string_view whole) {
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

}  // namespace corvanti::strict_json
