// Which programs started by a test are still running, for tests that end
// them or look at them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "../support.hpp"

namespace corvanti::test {

// The ids of the processes running `program` whose environment names
// `folder` (a folder of one test's own) that have not ended yet.
inline std::vector<int> processes_of(const std::filesystem::path& program, const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<int> ids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) != program) continue;
    const std::string environment = read_file(entry.path() / "environ");
    const std::string stat = read_file(entry.path() / "stat");
    const auto state = stat.find(") ");
    if (environment.find(folder.string()) != std::string::npos && state != std::string::npos &&
        stat[state + 2] != 'Z') {
      ids.push_back(std::stoi(entry.path().filename().string()));
    }
  }
  return ids;
}

// How many copies of the program (the fake program unless named) whose
// environment names `folder` (a folder of one test) have not ended yet.
inline int running_from(const std::filesystem::path& folder,
                        const std::filesystem::path& program = FAKE_PROGRAM_PATH) {
  return static_cast<int>(processes_of(program, folder).size());
}

}  // namespace corvanti::test
