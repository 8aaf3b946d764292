#include "commands/runner.hpp"

#include "lib/format.hpp"
#include "lib/messages.hpp"
#include "lib/text.hpp"

namespace corvanti {

std::expected<platform::RawOutput, platform::RunError> run_program_raw(
    const std::string& program, const std::vector<std::string>& args, platform::Stdin stdin_mode) {
  const auto resolved = platform::find_program(program);
  if (!resolved) {
    return std::unexpected(platform::RunError{platform::RunError::Stage::Start,
                                              fill(msg::runner::kNotFound, {{"program", program}})});
  }
  return platform::run_captured(*resolved, args, stdin_mode);
}

std::expected<ProcessOutput, StartFailure> run_program(const std::string& program,
                                                       const std::vector<std::string>& args) {
  auto raw = run_program_raw(program, args);
  if (!raw) return std::unexpected(std::move(raw.error().description));
  return ProcessOutput{raw->exit_code, to_valid_utf8(raw->out), to_valid_utf8(raw->err)};
}

}  // namespace corvanti
