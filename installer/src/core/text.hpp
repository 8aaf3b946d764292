// Text helpers shared by every command: turning program output and paths into
// valid UTF-8, trimming, line splitting and the figures shown to the user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvanti {

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with
// U+FFFD. Valid input comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);
// The same, taking the bytes over: valid input is handed back without a copy.
std::string to_valid_utf8(std::string&& bytes);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Byte length of the first character of valid UTF-8 text (0 when empty).
std::size_t utf8_char_length(std::string_view text);

// Appends the byte as two hexadecimal digits ("1b", or "1B" with `upper`).
void append_hex(std::string& out, unsigned char byte, bool upper = false);

// How escape_controls shows the control characters (C0, DEL, and C1
// U+0080-U+009F): C0 and DEL as "\x1b", C1 as "\u009b". KeepLayout leaves
// line feed and tab as they are (text for a terminal); Json leaves them too
// and writes the others as "\u001b", so that JSON text keeps its value.
enum class Escapes { All, KeepLayout, Json };
// The input must be valid UTF-8.
std::string escape_controls(std::string_view utf8, Escapes mode);

// A name, address or other text from outside as a message quotes it: in
// full, whatever it holds, as valid UTF-8 with every control character
// (a NUL, a line break, a terminal's escape) shown as an escape.
std::string quoted_text(std::string_view bytes);

// Removes the characters with the Unicode White_Space property from both ends.
// The input must be valid UTF-8.
std::string_view trim(std::string_view text);

// Splits at line feeds; a carriage return right before a line feed is dropped
// and text after the last line feed is a last line of its own. An empty input
// or a trailing line feed yields no extra empty line at the end.
std::vector<std::string> split_lines(std::string_view text);

// Joins with `separator` between neighbours.
std::string join(const std::vector<std::string>& items, std::string_view separator);

// Joins with a single line feed between neighbours.
inline std::string join_lines(const std::vector<std::string>& lines) { return join(lines, "\n"); }

// Formats a value with exactly one digit after the decimal point, rounding
// to nearest with exact ties going to the even digit.
std::string one_decimal(double value);

// Bytes shown as binary gigabytes with one decimal.
std::string gigabytes(std::uint64_t bytes);

}  // namespace corvanti
