// The free-space figure in the Windows disk query's output, on any output
// (decoded to UTF-8 as every program's output is): never a crash, errors that
// can be shown, and a figure only where a "FreeSpace=" line holds that number.
#include <charconv>

#include "commands/prereqs.hpp"
#include "core/text.hpp"
#include "fuzz_support.hpp"

using namespace corvanti;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string output = to_valid_utf8(fuzz::as_text(data, size));
  auto free = prereqs::parse_free_space(output, "C:");
  if (!free) {
    fuzz::require(is_valid_utf8(free.error()), "an error text is UTF-8", free.error());
    return 0;
  }
  // Some line, once trimmed, is the prefix and that number (perhaps with a
  // plus sign and leading zeros).
  bool found = false;
  for (const auto& line : split_lines(output)) {
    std::string_view value = trim(line);
    if (!value.starts_with("FreeSpace=")) continue;
    value.remove_prefix(10);
    if (value.starts_with('+')) value.remove_prefix(1);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    found = ec == std::errc{} && end == value.data() + value.size() && n == *free;
    break;  // the first such line decides
  }
  fuzz::require(found, "the figure is the first FreeSpace line's number", output);
  return 0;
}
