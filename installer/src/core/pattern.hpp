// Patterns in the ECMAScript notation, checked against a text in time linear
// in the text and without recursion, however long the text is.
//
// Supported: literals; the escapes \w \W \d \D \s \S, \t \n \v \f \r and an
// escaped punctuation character; "." (any byte but \n and \r); character
// classes with ranges and negation; groups "( )" and "(?: )"; alternation;
// the repetitions * + ? {n} {n,} {n,m}, greedy or lazy; the anchors ^ and $
// (at the start and end of the text only). Anything else (back-references,
// look-arounds, word boundaries, other escapes, bytes outside ASCII) is
// refused when the pattern is compiled, with its position named.
//
// A text is read as bytes, as std::regex reads a std::string: \w is
// [A-Za-z0-9_], \s the six ASCII white-space characters.
#pragma once

#include <bitset>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvanti {

class Pattern {
 public:
  // The compiled pattern, or why it is refused.
  static std::expected<Pattern, std::string> compile(std::string_view source);

  // True when the pattern matches somewhere in the text, as std::regex_search
  // answers for the same pattern ("^" ties it to the start).
  bool search(std::string_view text) const;

 private:
  // One step of the matcher's program: read a byte of the set, or move on
  // without reading.
  struct Step {
    enum class Op : std::uint8_t { Byte, Split, Jump, Begin, End, Match };
    Step(Op op, int next = 0, const std::bitset<256>& bytes = {}) : op(op), next(next), bytes(bytes) {}
    Op op;
    int next = 0;  // Jump's target, Split's first target
    int alt = 0;   // Split's second target
    std::bitset<256> bytes;
  };
  friend class PatternCompiler;

  Pattern() = default;
  std::vector<Step> steps_;  // never empty: the last is Match
};

}  // namespace corvanti
