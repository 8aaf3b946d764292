/*
 * Resolves a program name to a path, runs it and hands back its output or the reason it could not
 * run. run_program goes through run_program_raw, run_system_program uses the system lookup
 * instead, and both meet in run_resolved and then in decoded, which turns bytes into UTF-8 and a
 * RunError into text. A non-zero exit is a result here and not an error, so callers must test
 * succeeded().
 */
#include "commands/runner.hpp"

#include "commands/runner_texts.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "platform/platform_texts.hpp"

namespace corvanti {

using platform::RunError;

namespace {

// Refuses an argument holding a NUL, then runs what the lookup found.
std::expected<platform::RawOutput, RunError> run_resolved(
    const std::string& program, const std::optional<std::filesystem::path>& resolved, std::string_view not_found,
    const std::vector<std::string>& args, platform::Stdin stdin_mode, const platform::OutputObserver& observer) {
  // Comes before the test of the lookup, so a NUL is reported even when the program was not found
  // either.
  for (const auto& arg : args) {
    if (arg.find('\0') != std::string::npos) {
      return std::unexpected(RunError{RunError::Stage::Start, std::string(msg::runner::kNulInArgument)});
    }
  }
  // Marked as the Start stage, so describe passes this text on unchanged.
  if (!resolved) return std::unexpected(RunError{RunError::Stage::Start, fill(not_found, {{"program", program}})});
  return platform::run_captured(*resolved, args, stdin_mode, observer);
}

// The stage of a failure is lost here, as only its text goes on; a caller that needs the stage
// uses run_program_raw.
std::expected<ProcessOutput, StartFailure> decoded(std::expected<platform::RawOutput, RunError> raw) {
  if (!raw) return std::unexpected(describe(raw.error()));
  return ProcessOutput{raw->exit_code, to_valid_utf8(std::move(raw->out)), to_valid_utf8(std::move(raw->err))};
}

}  // namespace

std::expected<platform::RawOutput, RunError> run_program_raw(const std::string& program,
                                                             const std::vector<std::string>& args,
                                                             platform::Stdin stdin_mode,
                                                             const platform::OutputObserver& observer) {
  return run_resolved(program, platform::find_program(program), msg::runner::kNotFound, args, stdin_mode, observer);
}

std::string describe(const RunError& error) {
  // At the Wait stage the program did start and may have had effects, so the text must not read
  // like a failed start.
  if (error.stage == RunError::Stage::Wait) return fill(msg::runner::kWaitFailed, {{"error", error.description}});
  return error.description;
}

std::expected<ProcessOutput, StartFailure> run_program(const std::string& program,
                                                       const std::vector<std::string>& args) {
  return decoded(run_program_raw(program, args));
}

std::expected<ProcessOutput, StartFailure> run_system_program(const std::string& program,
                                                              const std::vector<std::string>& args) {
#if defined(_WIN32)
  const std::string_view not_found = msg::runner::kNotInSystemFolder;
#else
  const std::string_view not_found = msg::runner::kNotFound;
#endif
  // Empty input and no observer are spelled out because run_resolved has no defaults; run_program
  // gets the same values from the defaults of run_program_raw.
  return decoded(
      run_resolved(program, platform::find_system_program(program), not_found, args, platform::Stdin::Empty, {}));
}

}  // namespace corvanti
