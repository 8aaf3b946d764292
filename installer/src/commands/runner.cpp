#include "commands/runner.hpp"

#include "core/format.hpp"
#include "core/messages.hpp"
#include "core/text.hpp"

namespace corvanti {

using platform::RunError;

std::expected<platform::RawOutput, RunError> run_program_raw(const std::string& program,
                                                             const std::vector<std::string>& args,
                                                             platform::Stdin stdin_mode,
                                                             const platform::OutputObserver& observer) {
  for (const auto& arg : args) {
    if (arg.find('\0') != std::string::npos) {
      return std::unexpected(RunError{RunError::Stage::Start, std::string(msg::runner::kNulInArgument)});
    }
  }
  const auto resolved = platform::find_program(program);
  if (!resolved) {
    return std::unexpected(RunError{RunError::Stage::Start, fill(msg::runner::kNotFound, {{"program", program}})});
  }
  return platform::run_captured(*resolved, args, stdin_mode, observer);
}

std::string describe(const RunError& error) {
  if (error.stage == RunError::Stage::Wait) return fill(msg::runner::kWaitFailed, {{"error", error.description}});
  return error.description;
}

std::expected<ProcessOutput, StartFailure> run_program(const std::string& program,
                                                       const std::vector<std::string>& args) {
  auto raw = run_program_raw(program, args);
  if (!raw) return std::unexpected(describe(raw.error()));
  return ProcessOutput{raw->exit_code, to_valid_utf8(raw->out), to_valid_utf8(raw->err)};
}

}  // namespace corvanti
