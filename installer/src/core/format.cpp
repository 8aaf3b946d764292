/*
 * Copies a text once from left to right, swapping each listed placeholder for its value.
 */
#include "core/format.hpp"

namespace corvanti {

std::string fill(std::string_view text, std::initializer_list<Placeholder> values) {
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == '{') {
      const std::size_t close = text.find('}', pos + 1);
      if (close != std::string_view::npos) {
        const std::string_view key = text.substr(pos + 1, close - pos - 1);
        bool replaced = false;
        for (const auto& [k, v] : values) {
          if (k == key) {
            out.append(v);
            replaced = true;
            break;
          }
        }
        if (replaced) {
          pos = close + 1;
          continue;
        }
      }
    }
    // An unmatched '{' is copied alone and scanning resumes right after it, so "{a{b}" still gets
    // its {b} filled.
    out.push_back(text[pos++]);
  }
  return out;
}

}  // namespace corvanti
