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

// Removes the characters with the Unicode White_Space property from both ends.
// The input must be valid UTF-8.
std::string_view trim(std::string_view text);

// Splits at line feeds; a carriage return right before a line feed is dropped
// and text after the last line feed is a last line of its own. An empty input
// or a trailing line feed yields no extra empty line at the end.
std::vector<std::string> split_lines(std::string_view text);

// Joins with a single line feed between neighbours.
std::string join_lines(const std::vector<std::string>& lines);

// Formats a value with exactly one digit after the decimal point, rounding
// to nearest with exact ties going to the even digit.
std::string one_decimal(double value);

// Bytes shown as binary gigabytes with one decimal.
std::string gigabytes(std::uint64_t bytes);

}  // namespace corvanti
