// The strict JSON reader's errors (strict.hpp), byte for byte.
// "{name}" marks a value filled in at run time (see core/format.hpp).
#pragma once

#include <string_view>

// The reader's {error} in documents::kInvalidJson (commands/document_texts.hpp);
// line and column as an editor shows the file (both from 1, the column
// counted in characters).
namespace corvanti::msg::documents {
inline constexpr std::string_view kSyntaxError = "syntax error at line {line}, column {column}: {description}";
inline constexpr std::string_view kByteOrderMark = "the file starts with a byte-order mark, which JSON does not allow";
inline constexpr std::string_view kByteOrderMarkInside = "the text holds a byte-order mark, which JSON does not allow";
inline constexpr std::string_view kNulByte = "the text contains a NUL byte, which JSON does not allow";
inline constexpr std::string_view kTooDeep =
    "syntax error: arrays and objects are nested more than {depth} levels deep";
}  // namespace corvanti::msg::documents
