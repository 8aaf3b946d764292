#include "core/pattern.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "core/format.hpp"
#include "core/pattern_texts.hpp"
#include "core/text.hpp"

namespace corvanti {

namespace m = msg::pattern;

namespace {

// Bounds on what a pattern may compile to: the settings' patterns are far
// smaller, and the matcher's work per byte of text grows with the program.
constexpr int kMaxDepth = 32;
constexpr std::size_t kMaxSteps = 2000;
constexpr unsigned kUnbounded = std::numeric_limits<unsigned>::max();

using Bytes = std::bitset<256>;

Bytes range(unsigned char first, unsigned char last) {
  Bytes set;
  for (unsigned c = first; c <= last; ++c) set.set(c);
  return set;
}

Bytes one(unsigned char c) {
  Bytes set;
  set.set(c);
  return set;
}

Bytes word() { return range('a', 'z') | range('A', 'Z') | range('0', '9') | one('_'); }
Bytes digit() { return range('0', '9'); }
Bytes space() { return range('\t', '\r') | one(' '); }

bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// The byte of a control escape (\t \n \v \f \r), or 0 for any other letter.
char control_escape(char c) {
  switch (c) {
    case 't': return '\t';
    case 'n': return '\n';
    case 'v': return '\v';
    case 'f': return '\f';
    case 'r': return '\r';
    default: return 0;
  }
}

// The set of a class escape (\d \D \w \W \s \S), or nothing.
std::optional<Bytes> class_escape(char c) {
  switch (c) {
    case 'd': return digit();
    case 'D': return ~digit();
    case 'w': return word();
    case 'W': return ~word();
    case 's': return space();
    case 'S': return ~space();
    default: return std::nullopt;
  }
}

// The parsed pattern.
struct Node {
  enum class Kind { Set, Begin, End, Sequence, Either, Repeat };
  Node(Kind kind, const Bytes& bytes = {}) : kind(kind), bytes(bytes) {}
  Kind kind;
  Bytes bytes;                 // Set
  std::vector<Node> children;  // Sequence, Either; Repeat's one child
  unsigned min = 0, max = 0;   // Repeat; max may be kUnbounded
};

struct Refusal {
  std::string text;
};

}  // namespace

// Reads a pattern into nodes (recursive descent, as deep as the groups nest)
// and writes the nodes as the matcher's program.
class PatternCompiler {
 public:
  explicit PatternCompiler(std::string_view source) : src_(source) {}

  Pattern compile() {
    Node root = either();
    if (more()) refuse(m::kUnopenedGroup, at_);  // either() stops only at ')'
    emit(root);
    push({Pattern::Step::Op::Match});
    return std::move(pattern_);
  }

 private:
  // Refuses what was read from `from` up to here.
  [[noreturn]] void refuse(std::string_view text, std::size_t from, std::string_view construct = {}) const {
    throw Refusal{fill(
        text,
        {{"position", std::to_string(from + 1)}, {"text", src_.substr(from, at_ - from)}, {"construct", construct}})};
  }

  [[noreturn]] static void refuse_limit(std::string_view text, std::size_t limit) {
    throw Refusal{fill(text, {{"limit", std::to_string(limit)}})};
  }

  // Refuses the repetition sign ahead, which follows nothing it could repeat.
  [[noreturn]] void nothing_to_repeat() {
    ++at_;
    refuse(m::kNothingToRepeat, at_ - 1);
  }

  bool more() const { return at_ < src_.size(); }
  char peek(std::size_t ahead = 0) const { return at_ + ahead < src_.size() ? src_[at_ + ahead] : '\0'; }

  // Refuses a byte outside ASCII where one would be read.
  void check_ascii(std::size_t position) const {
    const auto byte = static_cast<unsigned char>(src_[position]);
    if (byte < 0x80) return;
    std::string shown = "0x";
    append_hex(shown, byte, true);
    throw Refusal{fill(m::kNotAscii, {{"byte", shown}, {"position", std::to_string(position + 1)}})};
  }

  // alternative ("|" alternative)*
  Node either() {
    Node node{Node::Kind::Either};
    node.children.push_back(sequence());
    while (more() && peek() == '|') {
      ++at_;
      node.children.push_back(sequence());
    }
    return node;
  }

  // (atom repetition?)* up to "|", ")" or the end
  Node sequence() {
    Node node{Node::Kind::Sequence};
    while (more() && peek() != '|' && peek() != ')') {
      bool repeatable = true;
      Node item = atom(repeatable);
      if (repetition_ahead()) {
        if (!repeatable) nothing_to_repeat();
        item = repeat(std::move(item));
        if (repetition_ahead()) nothing_to_repeat();  // "a**", "a{2}{3}"
      }
      node.children.push_back(std::move(item));
    }
    return node;
  }

  bool repetition_ahead() const { return more() && (peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{'); }

  Node atom(bool& repeatable) {
    const std::size_t start = at_;
    const char c = src_[at_++];
    switch (c) {
      case '*':
      case '+':
      case '?':
      case '{': refuse(m::kNothingToRepeat, start);
      case '^': repeatable = false; return {Node::Kind::Begin};
      case '$': repeatable = false; return {Node::Kind::End};
      case '.': return {Node::Kind::Set, ~(one('\n') | one('\r'))};
      case '(': return group(start);
      case '[': return {Node::Kind::Set, character_class(start)};
      case '\\': return {Node::Kind::Set, escape(start, false)};
      default: check_ascii(start); return {Node::Kind::Set, one(static_cast<unsigned char>(c))};
    }
  }

  // After "(": "?:" or nothing, then alternatives up to ")".
  Node group(std::size_t start) {
    if (peek() == '?') {
      const char kind = peek(1);
      if (kind != ':') {
        at_ += kind == '\0' ? 1 : 2;
        if (kind == '=' || kind == '!') refuse(m::kUnsupported, start, m::kLookAhead);
        if (kind == '<' && (peek() == '=' || peek() == '!')) {
          ++at_;
          refuse(m::kUnsupported, start, m::kLookBehind);
        }
        if (kind == '<') refuse(m::kUnsupported, start, m::kNamedGroup);
        refuse(m::kUnsupported, start, m::kGroupModifier);
      }
      at_ += 2;
    }
    if (++depth_ > kMaxDepth) refuse_limit(m::kTooDeep, kMaxDepth);
    Node inner = either();
    if (!more()) refuse(m::kUnclosedGroup, start);
    ++at_;  // ")"
    --depth_;
    return inner;
  }

  // After a "\" (outside or inside a class): the bytes it stands for.
  Bytes escape(std::size_t start, bool in_class) {
    if (!more()) refuse(m::kTrailingBackslash, start);
    const char c = src_[at_++];
    if (auto set = class_escape(c)) return *set;
    if (const char control = control_escape(c)) return one(static_cast<unsigned char>(control));
    if (in_class && c == 'b') return one('\b');  // backspace, inside a class only
    if (is_ascii_punctuation(c)) return one(static_cast<unsigned char>(c));
    if (c == 'b' || c == 'B') refuse(m::kUnsupported, start, m::kWordBoundary);
    if ((c >= '1' && c <= '9') || c == 'k') refuse(m::kUnsupported, start, m::kBackReference);
    check_ascii(at_ - 1);
    refuse(m::kUnsupported, start, m::kEscape);
  }

  // After "[": the members up to "]", "^" first negating them.
  Bytes character_class(std::size_t start) {
    const bool negated = more() && peek() == '^';
    if (negated) ++at_;
    Bytes set;
    while (true) {
      if (!more()) refuse(m::kUnclosedClass, start);
      if (peek() == ']') break;
      const std::size_t from = at_;
      bool single = false;
      const Bytes first = class_member(start, single);
      if (peek() == '-' && peek(1) != ']' && at_ + 1 < src_.size()) {
        ++at_;
        bool single_last = false;
        const Bytes last = class_member(start, single_last);
        const auto low = lowest(first), high = lowest(last);
        if (!single || !single_last || low > high) refuse(m::kBadRange, from);
        set |= range(static_cast<unsigned char>(low), static_cast<unsigned char>(high));
      } else {
        set |= first;
      }
    }
    ++at_;  // "]"
    return negated ? ~set : set;
  }

  // One member of a class: a byte (single) or the set of a class escape.
  Bytes class_member(std::size_t class_start, bool& single) {
    if (!more()) refuse(m::kUnclosedClass, class_start);
    const std::size_t start = at_;
    const char c = src_[at_++];
    if (c == '[') refuse(m::kUnsupported, start, m::kBracketInClass);
    if (c == '\\') {
      const Bytes set = escape(start, true);
      single = set.count() == 1;
      return set;
    }
    check_ascii(at_ - 1);
    single = true;
    return one(static_cast<unsigned char>(c));
  }

  static std::size_t lowest(const Bytes& set) {
    std::size_t c = 0;
    while (c < set.size() && !set.test(c)) ++c;
    return c;
  }

  // A repetition after an item: * + ? {n} {n,} {n,m}, each maybe lazy ("?").
  Node repeat(Node item) {
    const std::size_t start = at_;
    unsigned min = 0, max = kUnbounded;
    const char c = src_[at_++];
    if (c == '+') min = 1;
    if (c == '?') max = 1;
    if (c == '{') {
      const auto invalid = [&] { refuse(m::kBadRepetition, start); };
      if (!number(min)) invalid();
      max = min;
      if (more() && peek() == ',') {
        ++at_;
        max = kUnbounded;
        if (more() && peek() != '}' && !number(max)) invalid();
      }
      if (!more() || peek() != '}') invalid();
      ++at_;
      if (min > max) invalid();
    }
    if (more() && peek() == '?') ++at_;  // lazy: the same yes or no
    Node node{Node::Kind::Repeat};
    node.children.push_back(std::move(item));
    node.min = min;
    node.max = max;
    return node;
  }

  // Decimal digits; a count beyond any program's size stays at that size.
  bool number(unsigned& value) {
    if (!more() || peek() < '0' || peek() > '9') return false;
    value = 0;
    while (more() && peek() >= '0' && peek() <= '9') {
      value = std::min<unsigned>(value * 10 + (src_[at_++] - '0'), kMaxSteps + 1);
    }
    return true;
  }

  // ---- the program --------------------------------------------------------

  using Op = Pattern::Step::Op;

  int push(Pattern::Step step) {
    if (pattern_.steps_.size() >= kMaxSteps) refuse_limit(m::kTooLarge, kMaxSteps);
    pattern_.steps_.push_back(std::move(step));
    return static_cast<int>(pattern_.steps_.size()) - 1;
  }
  int here() const { return static_cast<int>(pattern_.steps_.size()); }
  Pattern::Step& at(int index) { return pattern_.steps_[index]; }

  void emit(const Node& node) {
    // An item that adds no step ("()", "(?:){0}") may be repeated without
    // growing the program: bound the work too.
    if (++emitted_ > kMaxSteps * 64) refuse_limit(m::kTooLarge, kMaxSteps);
    switch (node.kind) {
      case Node::Kind::Set: push({Op::Byte, 0, node.bytes}); break;
      case Node::Kind::Begin: push({Op::Begin}); break;
      case Node::Kind::End: push({Op::End}); break;
      case Node::Kind::Sequence:
        for (const auto& child : node.children) emit(child);
        break;
      case Node::Kind::Either: {
        // split(first, next split) ... each alternative jumping to the end.
        std::vector<int> exits;
        for (std::size_t i = 0; i + 1 < node.children.size(); ++i) {
          const int split = push({Op::Split, here() + 1});
          emit(node.children[i]);
          exits.push_back(push({Op::Jump}));
          at(split).alt = here();
        }
        emit(node.children.back());
        for (int exit : exits) at(exit).next = here();
        break;
      }
      case Node::Kind::Repeat: {
        const Node& item = node.children.front();
        for (unsigned i = 0; i < node.min; ++i) emit(item);
        if (node.max == kUnbounded) {
          const int split = push({Op::Split, here() + 1});
          emit(item);
          push({Op::Jump, split});
          at(split).alt = here();
        } else {
          for (unsigned i = node.min; i < node.max; ++i) {
            const int split = push({Op::Split, here() + 1});
            emit(item);
            at(split).alt = here();
          }
        }
        break;
      }
    }
  }

  std::string_view src_;
  std::size_t at_ = 0;
  int depth_ = 0;
  std::size_t emitted_ = 0;
  Pattern pattern_;
};

std::expected<Pattern, std::string> Pattern::compile(std::string_view source) {
  try {
    return PatternCompiler(source).compile();
  } catch (const Refusal& refusal) {
    return std::unexpected(refusal.text);
  }
}

// A simulation of every way the pattern can match at once (a Thompson NFA):
// the steps waiting for the next byte are kept as one list, each at most once,
// so each byte of text costs at most the program's length.
bool Pattern::search(std::string_view text) const {
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> listed(steps_.size(), kNone);  // the position whose list holds a step
  std::vector<int> waiting, after, pending;

  // Adds the step and all it reaches without reading to the list of the
  // position; true once the match step is reached.
  const auto add = [&](std::vector<int>& list, int first, std::size_t position) {
    pending.assign(1, first);
    while (!pending.empty()) {
      const int index = pending.back();
      pending.pop_back();
      if (listed[index] == position) continue;
      listed[index] = position;
      const Step& step = steps_[index];
      switch (step.op) {
        case Step::Op::Byte: list.push_back(index); break;
        case Step::Op::Match: return true;
        case Step::Op::Jump: pending.push_back(step.next); break;
        case Step::Op::Split:
          pending.push_back(step.alt);
          pending.push_back(step.next);
          break;
        case Step::Op::Begin:
          if (position == 0) pending.push_back(index + 1);
          break;
        case Step::Op::End:
          if (position == text.size()) pending.push_back(index + 1);
          break;
      }
    }
    return false;
  };

  for (std::size_t position = 0;; ++position) {
    // A match may start at any position (the search is not anchored).
    if (add(waiting, 0, position)) return true;
    if (position == text.size()) return false;
    const auto byte = static_cast<unsigned char>(text[position]);
    after.clear();
    for (int index : waiting) {
      if (steps_[index].bytes.test(byte) && add(after, index + 1, position + 1)) return true;
    }
    std::swap(waiting, after);
  }
}

}  // namespace corvanti
