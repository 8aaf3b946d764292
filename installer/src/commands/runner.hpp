// Runs outside programs with a fixed argument list and collects their output.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace corvanti {

// A program that was started and has ended.
struct ProcessOutput {
  std::int32_t exit_code = 0;  // 0 is success; a child killed by signal N reports -N
  std::string stdout_text;     // UTF-8, invalid bytes as U+FFFD, untrimmed
  std::string stderr_text;
  bool succeeded() const { return exit_code == 0; }
};

// Why a program could not be run. `description` is the system's text; for a
// program that is not there it says so, and for a program that started but
// could not be waited for it says that too.
using StartFailure = std::string;

// Looks the bare name up (see platform::find_program), runs it with empty
// standard input and both outputs captured, and waits for its end. On
// Windows the name may resolve to an npm command shim (NAME.cmd), which runs
// through cmd.exe; an argument cmd.exe would interpret is then refused, with
// its position, before anything starts (see platform::run_captured).
std::expected<ProcessOutput, StartFailure> run_program(const std::string& program,
                                                       const std::vector<std::string>& args);

// The same for a program that comes with the system (`cmd`), which is taken
// from the system folder only (see platform::find_system_program).
std::expected<ProcessOutput, StartFailure> run_system_program(const std::string& program,
                                                              const std::vector<std::string>& args);

// The same, with the raw output bytes and the stage at which running failed.
// An argument holding a NUL character is refused before anything starts: the
// system would silently pass only what comes before it.
std::expected<platform::RawOutput, platform::RunError> run_program_raw(
    const std::string& program, const std::vector<std::string>& args,
    platform::Stdin stdin_mode = platform::Stdin::Empty, const platform::OutputObserver& observer = {});

// The description of a failure, with the stage named when the program did run.
std::string describe(const platform::RunError& error);

}  // namespace corvanti
