// The runner's own text, byte for byte; the steps of a start are the
// platform's (platform/platform_texts.hpp).
// "{name}" marks a value filled in at run time (see core/format.hpp).
#pragma once

#include <string_view>

// A program that started but could not be waited for.
namespace corvanti::msg::runner {
inline constexpr std::string_view kWaitFailed = "the program started, but waiting for it to end failed: {error}";
}  // namespace corvanti::msg::runner
