// The installer's complete command table: the one place that knows every
// command family.
#pragma once

#include <functional>

#include "app/command_table.hpp"
#include "core/log.hpp"
#include "platform/platform.hpp"

namespace corvanti {

// What the commands are given from outside: where the user's folders are
// (looked up afresh for every call), where progress goes, and the clock the
// health wait runs on. Tests and front ends pass their own.
struct Seams {
  std::function<platform::Folders()> folders = platform::current_folders;
  LogSink* log = &stderr_log();
  platform::Clock* clock = &platform::system_clock();
};

// The seventeen commands, registered under their names.
CommandTable build_command_table(Seams seams = {});

}  // namespace corvanti
