// Semantic versions (MAJOR.MINOR.PATCH[-PRE][+BUILD]) and their precedence.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanti::update {

struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers; build metadata is dropped
};

// Nothing when the text is not a semantic version; a leading "v" is accepted.
std::optional<Version> parse_version(std::string_view text);

// Precedence: numbers first; a pre-release comes before its release;
// pre-release identifiers compare numerically when both are numbers, else by
// bytes, numbers before words, and a shorter list first.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace corvanti::update
