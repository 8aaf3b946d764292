// The table of native commands: names, argument decoding and dispatch.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"

namespace corvanti {

// What a command body answers: its result, or its error text.
using Result = std::expected<Record, std::string>;

// A body's answer from a command's outcome: the value as JSON, or the error
// text. Records go through their `to_record`; other values convert directly.
template <class T>
Result to_result(std::expected<T, std::string> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if constexpr (requires { to_record(*outcome); }) {
    return to_record(*outcome);
  } else {
    return Record(std::move(*outcome));
  }
}

enum class ArgKind {
  Text,          // a JSON string, required
  TextList,      // a JSON array of strings, required
  OptionalText,  // a JSON string; absent or null means no value
};

struct ArgSpec {
  std::string key;
  ArgKind kind;
};

// Arguments after decoding, looked up by key and kind as declared.
class Args {
 public:
  using Value = std::variant<std::string, std::vector<std::string>, std::optional<std::string>>;

  const std::string& text(std::string_view key) const;
  const std::vector<std::string>& text_list(std::string_view key) const;
  const std::optional<std::string>& optional_text(std::string_view key) const;

  void set(std::string key, Value value) { values_.insert_or_assign(std::move(key), std::move(value)); }

 private:
  std::map<std::string, Value, std::less<>> values_;
};

struct Command {
  std::string name;
  std::vector<ArgSpec> args;
  std::function<Result(const Args&)> body;
};

// The answer to one call, exactly one of three kinds.
struct Answer {
  enum class Kind {
    Success,  // text is the result as compact JSON
    Failure,  // text is the command's error text
    Refusal,  // text is the bridge's own refusal; the body did not run
  };
  Kind kind;
  std::string text;
};

class CommandTable {
 public:
  // Adds a command; a name registered twice is a programming error.
  void add(Command command);

  // Runs one call. `arguments` is the JSON text of the argument object. No
  // exception leaves a call: a body that throws is a failure answer.
  Answer call(std::string_view name, std::string_view arguments) const;
  Answer call(std::string_view name, const Json& arguments) const;

  std::vector<std::string> names() const;
  const Command* find(std::string_view name) const;

 private:
  std::vector<Command> commands_;
};

}  // namespace corvanti
