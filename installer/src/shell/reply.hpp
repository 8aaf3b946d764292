// What the page gets back for one message: JSON text, or the text its
// promise rejects with.
#pragma once

#include <string>
#include <string_view>

#include "core/format.hpp"
#include "shell/shell_texts.hpp"

namespace corvanti::shell {

struct Reply {
  bool resolved;
  std::string text;

  static Reply done() { return {true, "null"}; }
  static Reply rejected(std::string text) { return {false, std::move(text)}; }
  static Reply rejected(std::string_view text) { return {false, std::string(text)}; }
  // The message cannot be read, for the reason given.
  static Reply unreadable(std::string_view why) { return rejected(fill(msg::shell::kBadMessage, {{"error", why}})); }
};

}  // namespace corvanti::shell
