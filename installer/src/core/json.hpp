// The two JSON forms the installer handles.
#pragma once

#include <nlohmann/json.hpp>

namespace corvanti {

// Documents read from files and from Docker: objects keep their members sorted
// by key in ascending byte order, so anything written back comes out that way.
using Json = nlohmann::json;

// Records the installer builds itself: members stay in declared order.
using Record = nlohmann::ordered_json;

// Compact JSON text; strings that are not valid UTF-8 never throw here, their
// bad bytes become U+FFFD.
inline std::string to_compact_text(const Record& value) {
  return value.dump(-1, ' ', false, Record::error_handler_t::replace);
}

}  // namespace corvanti
