// How the fake outside program writes one argument into its call log: as it
// is when it is UTF-8, else as "bytes:" followed by its hex, so that a test
// can still see exactly which bytes arrived.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace corvanti::test {

inline std::string logged_argument(const std::string& arg) {
  try {
    (void)nlohmann::json(arg).dump();
    return arg;
  } catch (const nlohmann::json::exception&) {
    std::string hex = "bytes:";
    for (const unsigned char c : arg) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    return hex;
  }
}

}  // namespace corvanti::test
