// Fills "{name}" placeholders of a user-facing text.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace corvanti {

using Placeholder = std::pair<std::string_view, std::string_view>;

// Replaces every "{key}" with its value; keys not listed stay as they are.
// Values are inserted literally, so a value holding braces is never expanded.
std::string fill(std::string_view text, std::initializer_list<Placeholder> values);

}  // namespace corvanti
