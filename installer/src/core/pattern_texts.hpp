// Why a pattern (pattern.hpp) is refused, byte for byte.
// "{name}" marks a value filled in at run time (see core/format.hpp).
#pragma once

#include <string_view>

// {position} counts bytes from 1; {construct} is one of the construct names below.
namespace corvanti::msg::pattern {
// The construct names below begin with a lower-case article because {construct} opens the
// sentence: with kEscape and the text \q at position 3 it reads "the escape '\q' at position 3 is
// not supported".
inline constexpr std::string_view kUnsupported = "{construct} '{text}' at position {position} is not supported";
inline constexpr std::string_view kBackReference = "the back-reference";
inline constexpr std::string_view kLookAhead = "the look-ahead";
inline constexpr std::string_view kLookBehind = "the look-behind";
inline constexpr std::string_view kNamedGroup = "the named group";
inline constexpr std::string_view kGroupModifier = "the group modifier";
inline constexpr std::string_view kWordBoundary = "the word boundary";
inline constexpr std::string_view kEscape = "the escape";
inline constexpr std::string_view kBracketInClass = "the unescaped bracket inside a character class";
// Takes {byte} where its neighbours take {text}: one byte of a multi-byte character is not valid
// UTF-8 by itself.
inline constexpr std::string_view kNotAscii =
    "the byte {byte} at position {position} is not ASCII; only ASCII is supported";
inline constexpr std::string_view kNothingToRepeat =
    "the repetition '{text}' at position {position} has nothing to repeat";
inline constexpr std::string_view kBadRepetition = "the repetition '{text}' at position {position} is not valid";
inline constexpr std::string_view kBadRange = "the range '{text}' at position {position} is not valid";
// The position is that of the opening parenthesis, not of the pattern's end where the lack shows:
// 1 for "(ab".
inline constexpr std::string_view kUnclosedGroup = "the group opened at position {position} is not closed";
inline constexpr std::string_view kUnopenedGroup = "the ')' at position {position} closes no group";
inline constexpr std::string_view kUnclosedClass = "the character class opened at position {position} is not closed";
// The doubled backslash is C++ escaping; the message shows a single one.
inline constexpr std::string_view kTrailingBackslash = "the pattern ends in a lone '\\'";
inline constexpr std::string_view kTooDeep = "the pattern nests groups more than {limit} deep";
// Counts steps of the compiled program, not bytes of the pattern. Pattern::Step has no counter, so
// a short pattern with a large {n} can need many steps.
inline constexpr std::string_view kTooLarge = "the pattern is too large: it expands to more than {limit} steps";
}  // namespace corvanti::msg::pattern
