// The bridge under load: the test page sends bursts of 10 000 calls at once
// (quick commands and calls the bridge refuses) to the test shell on a
// virtual display of its own; every call is answered, in order, with the
// answer of its kind (records with their members in declared order), the
// page keeps painting meanwhile, and the installer's memory comes back after
// a burst.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <thread>

#include "running.hpp"

namespace corvanti {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The test shell on a virtual display of its own (scripts/with-display), with the
// test's own home; its standard output is read line by line.
class Shell {
 public:
  Shell(const fs::path& home, const std::string& scenario) : home_(home) {
    const std::string command = "exec /bin/bash '" + std::string(WITH_DISPLAY_PATH) + "' '" +
                                std::string(TEST_SHELL_PATH) + "' " + scenario + " 2>>'" +
                                (home / "stderr.log").string() + "'";
    pipe_ = ::popen(command.c_str(), "r");
  }
  ~Shell() {
    for (const int id : test::processes_of(TEST_SHELL_PATH, home_)) ::kill(id, SIGKILL);
    if (pipe_) ::pclose(pipe_);
  }

  // The next line of standard output, or nothing when none comes in time.
  std::optional<std::string> line(std::chrono::seconds timeout = 120s) {
    return test::next_line(::fileno(pipe_), buffer_, timeout);
  }

  // The shell's own process (the installer's, not WebKit's helpers).
  int id() const {
    const auto ids = test::processes_of(TEST_SHELL_PATH, home_);
    return ids.size() == 1 ? ids.front() : -1;
  }

  // Waits for the end (after the page closed the window); the exit status.
  int finish() {
    const int status = ::pclose(pipe_);
    pipe_ = nullptr;
    return status;
  }

 private:
  fs::path home_;
  FILE* pipe_ = nullptr;
  std::string buffer_;
};

// Resident and proportional memory of a process, in KiB.
struct Memory {
  long rss = 0, pss = 0;
};

Memory memory_of(int id) {
  std::istringstream in(test::read_file("/proc/" + std::to_string(id) + "/smaps_rollup"));
  Memory m;
  for (std::string key; in >> key;) {
    long value = 0;
    if (key == "Rss:" && in >> value) m.rss = value;
    if (key == "Pss:" && in >> value) m.pss = value;
  }
  return m;
}

std::ostream& operator<<(std::ostream& s, Memory m) { return s << "RSS " << m.rss << " KiB, PSS " << m.pss << " KiB"; }

TEST(BridgeLoad, TenThousandCallsAreAnsweredInOrderWhileThePagePaintsAndMemoryComesBack) {
  test::TempDir home;
  const fs::path profile = home / "home";
  fs::create_directories(profile / ".corvanti");
  test::ScopedEnv home_env("HOME", profile.string()), config_env("XDG_CONFIG_HOME", (home / "config").string()),
      data_env("XDG_DATA_HOME", (home / "data").string()), cache_env("XDG_CACHE_HOME", (home / "cache").string()),
      display_env("DISPLAY", std::nullopt), wayland_env("WAYLAND_DISPLAY", std::nullopt), at_env("NO_AT_BRIDGE", "1");
  auto stderr_text = [&] { return fs::exists(home / "stderr.log") ? test::read_file(home / "stderr.log") : ""; };
  // Tells the page to go on with the next step.
  auto go = [&](int round) { test::write_file(profile / ".corvanti" / "wrapper.json", json{{"go", round}}.dump()); };
  // Memory once the installer has settled after a step.
  auto settled_memory = [](int id) {
    std::this_thread::sleep_for(1500ms);
    return memory_of(id);
  };

  Shell shell(home.path(), "load");
  const auto ready = shell.line();
  ASSERT_EQ(ready, R"({"phase":"ready"})") << stderr_text();
  const int id = shell.id();
  ASSERT_GT(id, 0);
  const Memory before = settled_memory(id);

  Memory after[2];
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("burst " + std::to_string(round));
    go(round);
    const auto line = shell.line();
    ASSERT_TRUE(line) << stderr_text();
    const json r = json::parse(*line);
    EXPECT_EQ(r["answered"], 10000) << *line;
    EXPECT_EQ(r["inOrder"], true);
    EXPECT_EQ(r["wrong"], 0) << r["firstWrong"][0].dump() << " differs from " << r["kinds"][3].dump();
    EXPECT_EQ(r["kinds"][0], json({{"resolved", "https://docs.docker.com/engine/install/"}}));
    EXPECT_EQ(r["kinds"][1], json({{"rejected", "Command 'no_such_command' does not exist."}}));
    EXPECT_EQ(r["kinds"][2],
              json({{"rejected", "Argument 'clientId' of command 'configure_client' must be a string."}}));
    EXPECT_EQ(r["kinds"][3]["resolved"]["name"], "Operating System") << r["kinds"][3];
    // The page kept painting while the answers came in (with every call and
    // answer a message of its own, it painted 0-3 frames in all). How often
    // it paints depends on the machine's load: that figure is the benchmark
    // burst_frame_interval's (bench/), against the same page idle.
    const int frames = r["frames"], ms = r["ms"];
    std::cout << "[          ] burst " << round << ": " << frames << " frames painted in its " << ms << " ms\n";
    EXPECT_GE(frames, 3);
    after[round - 1] = settled_memory(id);
  }
  std::cout << "[          ] installer process before: " << before << "; after burst 1: " << after[0]
            << "; after burst 2: " << after[1] << "\n";
  // After a burst (and a short settle) the installer's resident memory is
  // back within 5% of where the previous burst left it. The first burst is
  // the baseline rather than the start: it leaves the allocator's pools and
  // WebKit's caches larger than at the start (by 2-4% here, memory kept for
  // reuse), and a second burst on top of it shows whether each burst keeps
  // more. The proportional share is printed only: it moves with whatever
  // other processes share the same libraries at that moment.
  EXPECT_LE(after[1].rss, after[0].rss * 105 / 100) << after[0] << " then " << after[1];

  go(3);
  EXPECT_EQ(shell.finish(), 0) << stderr_text();
}

}  // namespace
}  // namespace corvanti
