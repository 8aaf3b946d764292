// Strict JSON text: reading with a bound on nesting and errors placed as an
// editor shows them, and the one written form. Used wherever JSON text comes
// in or goes out: configuration documents, the window's messages, the table's
// arguments, Docker's answers.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace corvanti::strict_json {

// Deepest nesting accepted from a file; anything deeper is refused as invalid.
inline constexpr int kMaxDepth = 512;

// Strict JSON: no comments, no trailing commas, no leading byte-order mark,
// nesting at most kMaxDepth; a key given twice keeps its last value. The error
// describes the fault and where it is: `text` may be a part of `whole` (a
// file's text without the white space around it), and the line and column
// are those of `whole` as an editor shows it.
std::expected<Json, std::string> parse(std::string_view text, std::string_view whole);
inline std::expected<Json, std::string> parse(std::string_view text) { return parse(text, text); }

// Why the text is refused before either reader looks at it, if it is: a
// byte-order mark, a NUL byte, nesting deeper than kMaxDepth. `text` is a part
// of `whole`, as for parse.
std::optional<std::string> refused(std::string_view text, std::string_view whole);

// Two-space indentation, one member or element per line, keys in ascending
// byte order, {} and [] for empty, non-ASCII as is, no final newline.
std::expected<std::string, std::string> render(const Json& value);

}  // namespace corvanti::strict_json
