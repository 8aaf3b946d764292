// Programs that outlive the installer which started them: for tests that kill
// an installer while a program of its own runs.
#pragma once

#include <signal.h>

#include <chrono>
#include <thread>

#include "running.hpp"

namespace corvanti::test {

// Waits until no copy of the fake program started for `folder` is running,
// for at most a generous while (a loaded machine may take a moment to end
// them). Answers how many were still running then, and ends those, so that
// a failing test leaves nothing behind.
inline int fakes_left_running(const std::filesystem::path& folder) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (running_from(folder) > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  const auto left = processes_of(FAKE_PROGRAM_PATH, folder);
  for (const int pid : left) ::kill(pid, SIGKILL);
  return static_cast<int>(left.size());
}

}  // namespace corvanti::test
