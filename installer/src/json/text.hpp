// The quick readers and the writer behind json/strict.hpp. They take only text
// they can read exactly as the general reader would, with the same values;
// anything else (a fault, an unusual number) they leave to the general reader,
// which then reads it or says what is wrong. Callers check the nesting depth,
// NUL bytes and UTF-8 first.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace corvanti::json_text {

// The value, or nothing when the text is left to the general reader.
std::optional<Json> read(std::string_view text);

// Appends what `value.dump(2)` writes at the given indentation, byte for byte;
// strings that need no escape, the usual case, are copied as they are. Throws
// the library's exception for a string that is not UTF-8.
void append_value(std::string& out, const Json& value, std::size_t indent);

// A document read but not built: every value points into the text (or to the
// unescaped copy of a string with escapes), objects keep their members sorted
// by key with a key given twice keeping its last value. It renders exactly as
// `render` renders the document `read` would build, without building it, and
// hands out any one member of the root as a Json.
class Outline {
 public:
  // Nothing when the text is left to the general reader. The text must stay
  // alive as long as the outline.
  static std::optional<Outline> read(std::string_view text);

  bool root_is_object() const { return items_.front().kind == Kind::Object; }

  // The root's member `key` as a Json (the root must be an object).
  std::optional<Json> member(std::string_view key) const;

  // The root object rendered with its member `replaced` left out and the
  // members of `replacements` (an object) put in, in key order, those of
  // `replacements` winning over the root's own.
  std::string render_with(std::string_view replaced, const Json& replacements) const;

 private:
  enum class Kind : std::uint8_t { Null, True, False, Number, String, EscapedString, Object, Array };
  // Sixteen bytes a value and a member: a large file has hundreds of
  // thousands of them, and the memory they touch is most of the work.
  struct Item {
    Kind kind{};
    std::uint32_t count = 0;  // Object: members; Array: elements; else the text's bytes
    union {
      const char* data = nullptr;  // a number's token; a string's bytes (unescaped)
      std::uint32_t first;         // Object: into members_; Array: into elements_
    };
    std::string_view text() const { return {data, count}; }
    void set_text(std::string_view text) {
      data = text.data();
      count = static_cast<std::uint32_t>(text.size());
    }
  };
  struct Member {
    const char* key_data = nullptr;
    std::uint32_t key_size : 31 = 0;
    std::uint32_t escaped : 1 = 0;  // the key had escapes in the file
    std::uint32_t item = 0;
    std::string_view key() const { return {key_data, key_size}; }
  };
  class Parser;

  void append_item(std::string& out, std::uint32_t item, std::size_t indent) const;
  void append_member(std::string& out, const Member& member, std::size_t indent) const;
  const Member* find(std::string_view key) const;

  std::vector<Item> items_;
  std::vector<Member> members_;
  std::vector<std::uint32_t> elements_;
  std::deque<std::string> unescaped_;
  std::size_t text_size_ = 0;
};

}  // namespace corvanti::json_text
