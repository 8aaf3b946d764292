// The pull's output split into lines, on any bytes: the lines handed to the
// log while the output arrives (in pieces cut anywhere) are exactly the lines
// returned at the end, each valid UTF-8, and they give back the output.
#include <vector>

#include "commands/container.hpp"
#include "commands/container_texts.hpp"
#include "core/text.hpp"
#include "fuzz_support.hpp"

using namespace corvanti;

namespace {

class Lines : public LogSink {
 public:
  void note(std::string_view) override {}
  void output(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte chooses where the output is cut into pieces.
  if (size == 0) return 0;
  const unsigned cut = data[0];
  const std::string_view bytes = fuzz::as_text(data + 1, size - 1);
  const auto lines = container::output_lines(bytes, msg::container::kReadError);

  Lines log;
  container::LineForwarder forwarder(log, msg::container::kReadError);
  std::size_t at = 0, step = 1 + cut % 7;
  while (at < bytes.size()) {
    const std::size_t n = std::min(step, bytes.size() - at);
    forwarder.add(bytes.substr(at, n));
    at += n;
    step = 1 + (step * 5 + cut) % 13;
  }
  forwarder.finish();
  fuzz::require(log.lines == lines, "the lines logged as they arrive are the lines returned", join_lines(lines));

  bool all_text = true;
  for (const auto& line : lines) all_text = all_text && is_valid_utf8(line);
  fuzz::require(all_text, "every line is UTF-8");
  // Output that is text and ends its last line comes back whole from the lines.
  if (is_valid_utf8(bytes) && bytes.find('\r') == std::string_view::npos && (bytes.empty() || bytes.back() == '\n')) {
    std::string whole = join_lines(lines);
    if (!lines.empty()) whole += '\n';
    fuzz::require(whole == bytes, "the lines give back the output");
  }
  return 0;
}
