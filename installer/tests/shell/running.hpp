// Which fake programs are still running, for tests that end them.
#pragma once

#include <filesystem>
#include <string>

#include "../support.hpp"

namespace corvanti::test {

// How many copies of the program (the fake program unless named) whose
// environment names `folder` (a folder of one test) have not ended yet.
inline int running_from(const std::filesystem::path& folder,
                        const std::filesystem::path& program = FAKE_PROGRAM_PATH) {
  namespace fs = std::filesystem;
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) != program) continue;
    const std::string environment = read_file(entry.path() / "environ");
    const std::string stat = read_file(entry.path() / "stat");
    const auto state = stat.find(") ");
    if (environment.find(folder.string()) != std::string::npos && state != std::string::npos &&
        stat[state + 2] != 'Z') {
      ++count;
    }
  }
  return count;
}

}  // namespace corvanti::test
