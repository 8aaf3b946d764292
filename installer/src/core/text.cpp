/*
 * Cleans, measures, trims, splits and escapes text held as UTF-8 bytes, and formats a few figures.
 * The UTF-8 work rests on one classifier, sequence_length, whose sign tells well-formed from
 * ill-formed and whose magnitude is the distance to advance. Validation and repair jump over ASCII
 * with ascii_run_end and classify only what stops it. Text from outside must be repaired before it
 * is escaped, the order quoted_text keeps. Nothing here holds state between calls.
 */
#include "core/text.hpp"

#include <array>
#include <charconv>
#include <cstring>

namespace corvanti {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence starting at `pos`, or the length of
// the maximal subpart of an ill-formed one, negated. Follows the table of
// well-formed byte sequences so that, for example, an overlong lead or a
// surrogate is rejected at its first byte.
int sequence_length(std::string_view s, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return 1;
  int need = 0;
  // Bounds for the second byte only; later bytes are checked against 80-BF. The narrowed cases
  // shut out overlong forms (after E0 and F0), surrogates (after ED) and values above U+10FFFF
  // (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2;
    lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2;
    hi = 0x9F;
  } else if (b0 == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3;
    hi = 0x8F;
  } else {
    return -1;
  }
  std::size_t i = pos + 1;
  for (int k = 0; k < need; ++k, ++i) {
    // Text that ends early counts the bytes present: E2 82 at the end gives -2, so both become one
    // replacement. ED A0 80 fails at its second byte and gives -1, then each remaining byte gives
    // -1 by itself.
    if (i >= s.size()) return -static_cast<int>(i - pos);
    const unsigned char b = byte(i);
    const unsigned char l = k == 0 ? lo : 0x80;
    const unsigned char h = k == 0 ? hi : 0xBF;
    if (b < l || b > h) return -static_cast<int>(i - pos);
  }
  return need + 1;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `len` must be a positive result of sequence_length for the same place; a negative one would
// reach the default case and read four bytes. E2 80 83 gives 0x2000 | 0 | 3, which is U+2003.
char32_t decode_at(std::string_view s, std::size_t pos, int len) {
  const auto b = [&](int i) { return static_cast<unsigned char>(s[pos + i]); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    case 3: return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    default: return ((b(0) & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
  }
}

}  // namespace

namespace {

// The end of the run of ASCII bytes that starts at `pos`, looked at eight
// bytes at a time: configuration files and program output are mostly ASCII.
std::size_t ascii_run_end(std::string_view s, std::size_t pos) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  while (pos + 16 <= s.size()) {
    std::uint64_t a, b;
    // memcpy reads the words at any alignment. Both are tested at once, so a high bit in either
    // ends the fast loop with `pos` still at the block's start, and the byte loop below finds the
    // exact place.
    std::memcpy(&a, s.data() + pos, 8);
    std::memcpy(&b, s.data() + pos + 8, 8);
    if ((a | b) & kHighBits) break;
    pos += 16;
  }
  while (pos < s.size() && static_cast<unsigned char>(s[pos]) < 0x80) ++pos;
  return pos;
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0, copied = 0;  // bytes before `copied` are in `out`
  // Well-formed stretches are only passed over and get copied in one piece when a fault or the end
  // is met. For "a", FF, "b": the run stops at 1, "a" and U+FFFD are appended, `copied` becomes 2,
  // and the tail adds "b".
  while ((pos = ascii_run_end(bytes, pos)) < bytes.size()) {
    const int len = sequence_length(bytes, pos);
    if (len > 0) {
      pos += len;
    } else {
      out.append(bytes.substr(copied, pos - copied));
      out.append(kReplacement);
      pos += -len;
      copied = pos;
    }
  }
  out.append(bytes.substr(copied));
  return out;
}

std::string to_valid_utf8(std::string&& bytes) {
  // Invalid input is scanned again from its start by the other overload, the price of handing
  // valid input back without a copy.
  if (is_valid_utf8(bytes)) return std::move(bytes);
  return to_valid_utf8(std::string_view(bytes));
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; (pos = ascii_run_end(bytes, pos)) < bytes.size();) {
    const int len = sequence_length(bytes, pos);
    if (len < 0) return false;
    pos += len;
  }
  return true;
}

std::size_t utf8_char_length(std::string_view text) {
  if (text.empty()) return 0;
  const int len = sequence_length(text, 0);
  // An ill-formed start yields the length of its bad part, so the result is at least 1 for
  // non-empty text and a caller stepping by it moves on.
  return static_cast<std::size_t>(len > 0 ? len : -len);
}

// The result is a view into the caller's bytes and lives no longer than they do. Text of white
// space alone gives an empty view, as `begin` reaches the end and the second loop does not run.
std::string_view trim(std::string_view text) {
  // Leading side: walk forward over whole characters.
  std::size_t begin = 0;
  while (begin < text.size()) {
    const int len = sequence_length(text, begin);
    if (len < 0 || !is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  // Trailing side: step back to the lead byte of the last character.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t lead = end - 1;
    while (lead > begin && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    const int len = sequence_length(text, lead);
    // The sequence must end exactly at `end`, or stray continuation bytes would be cut off with
    // the character before them. For 61 C2 A0, `lead` steps back to C2, the length 2 fits, U+00A0
    // is dropped and "a" stays.
    if (len < 0 || lead + len != end || !is_white_space(decode_at(text, lead, len))) break;
    end = lead;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t stop = nl == std::string_view::npos ? text.size() : nl;
    std::size_t end = stop;
    // Only a carriage return next to a line feed goes: "a\r\nb" gives "a" and "b", while "a\r" at
    // the end of the text keeps its '\r'.
    if (nl != std::string_view::npos && end > start && text[end - 1] == '\r') --end;
    lines.emplace_back(text.substr(start, end - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

std::string one_decimal(double value) {
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 1);
  // Fixed notation writes out every digit, so a value such as 1e300 does not fit the 64 characters
  // and shows as "?".
  if (ec != std::errc{}) return "?";
  return std::string(buf.data(), end);
}

// The divisor is 2^30: 1610612736 bytes show as "1.5".
std::string gigabytes(std::uint64_t bytes) { return one_decimal(static_cast<double>(bytes) / 1073741824.0); }

void append_hex(std::string& out, unsigned char byte, bool upper) {
  const std::string_view digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  out += digits[byte >> 4];
  out += digits[byte & 15];
}

namespace {

void append_escape(std::string& out, std::string_view prefix, unsigned char code) {
  out += prefix;
  append_hex(out, code);
}

}  // namespace

std::string escape_controls(std::string_view utf8, Escapes mode) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // At the last byte `next` is 0, which lies outside 80-9F, so a final C2 is copied as it is.
    const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
    const bool layout = c == '\n' || c == '\t';
    // Backslashes already in the text are not doubled, so the output cannot be turned back into
    // the input without doubt.
    if ((c < 0x20 && !(layout && mode != Escapes::All)) || c == 0x7F) {
      append_escape(out, mode == Escapes::Json ? "\\u00" : "\\x", c);
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      append_escape(out, "\\u00", next);
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Repair comes first: a lone 9B byte matches no case in escape_controls and would pass through
// raw, whereas here it has already become U+FFFD.
std::string quoted_text(std::string_view bytes) { return escape_controls(to_valid_utf8(bytes), Escapes::All); }

}  // namespace corvanti
