#include "app/command_table.hpp"

#include <stdexcept>

#include "app/command_table_texts.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "json/strict.hpp"

namespace corvanti {

const std::string& Args::text(std::string_view key) const { return std::get<std::string>(values_.find(key)->second); }

const std::vector<std::string>& Args::text_list(std::string_view key) const {
  return std::get<std::vector<std::string>>(values_.find(key)->second);
}

const std::optional<std::string>& Args::optional_text(std::string_view key) const {
  return std::get<std::optional<std::string>>(values_.find(key)->second);
}

void CommandTable::add(Command command) {
  if (find(command.name)) throw std::logic_error("command registered twice: " + command.name);
  commands_.push_back(std::move(command));
}

const Command* CommandTable::find(std::string_view name) const {
  for (const auto& c : commands_) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& c : commands_) out.push_back(c.name);
  return out;
}

namespace {

Answer refuse(std::string text) { return {Answer::Kind::Refusal, std::move(text)}; }

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Decodes one declared argument; on a mismatch returns the refusal text. A
// text holding a NUL character is refused too: no program could be given it
// whole, and cutting it short would change what the command does.
std::optional<std::string> decode(const Command& command, const ArgSpec& spec, const Json& object, Args& out) {
  const auto it = object.find(spec.key);
  const bool absent = it == object.end();
  auto refusal = [&](std::string_view text) { return fill(text, {{"name", command.name}, {"argument", spec.key}}); };
  switch (spec.kind) {
    case ArgKind::Text:
      if (absent) return refusal(msg::bridge::kMissingArgument);
      if (!it->is_string()) return refusal(msg::bridge::kNotText);
      if (holds_nul(it->get_ref<const std::string&>())) return refusal(msg::bridge::kNulInText);
      out.set(spec.key, it->get<std::string>());
      return std::nullopt;
    case ArgKind::TextList: {
      if (absent) return refusal(msg::bridge::kMissingArgument);
      if (!it->is_array()) return refusal(msg::bridge::kNotTextList);
      std::vector<std::string> items;
      for (const auto& element : *it) {
        if (!element.is_string()) return refusal(msg::bridge::kNotTextList);
        if (holds_nul(element.get_ref<const std::string&>())) return refusal(msg::bridge::kNulInText);
        items.push_back(element.get<std::string>());
      }
      out.set(spec.key, std::move(items));
      return std::nullopt;
    }
    case ArgKind::OptionalText:
      if (absent || it->is_null()) {
        out.set(spec.key, std::optional<std::string>{});
        return std::nullopt;
      }
      if (!it->is_string()) return refusal(msg::bridge::kNotTextOrNull);
      if (holds_nul(it->get_ref<const std::string&>())) return refusal(msg::bridge::kNulInText);
      out.set(spec.key, std::optional<std::string>{it->get<std::string>()});
      return std::nullopt;
  }
  return refusal(msg::bridge::kNotText);
}

}  // namespace

Answer CommandTable::call(std::string_view name, std::string_view arguments) const {
  const Command* command = find(name);
  if (!command) return refuse(fill(msg::bridge::kUnknownCommand, {{"name", quoted_text(name)}}));
  // Read like every other JSON the installer takes in: strict and bounded in
  // depth, so a hostile argument text cannot exhaust the stack.
  auto parsed = strict_json::parse(arguments);
  if (!parsed) return refuse(fill(msg::bridge::kArgumentsNotJson, {{"name", name}, {"error", parsed.error()}}));
  return call(name, *parsed);
}

Answer CommandTable::call(std::string_view name, const Json& arguments) const {
  const Command* command = find(name);
  if (!command) return refuse(fill(msg::bridge::kUnknownCommand, {{"name", quoted_text(name)}}));
  if (!arguments.is_object()) {
    return refuse(fill(msg::bridge::kArgumentsNotObject, {{"name", name}}));
  }
  Args args;
  for (const auto& spec : command->args) {
    if (auto refusal = decode(*command, spec, arguments, args)) return refuse(std::move(*refusal));
  }
  // Whatever a body throws (an allocation failure, a library's exception)
  // ends here as the call's failure; nothing unwinds into the caller, which
  // may be a toolkit's callback.
  auto unexpected = [&](std::string_view what) {
    return Answer{Answer::Kind::Failure, fill(msg::bridge::kBodyThrew, {{"name", name}, {"error", what}})};
  };
  try {
    Result result = command->body(args);
    if (!result) return {Answer::Kind::Failure, std::move(result.error())};
    return {Answer::Kind::Success, to_compact_text(*result)};
  } catch (const std::exception& e) {
    return unexpected(e.what());
  } catch (...) {
    return unexpected(msg::bridge::kUnknownException);
  }
}

}  // namespace corvanti
