// A relaunched copy's wait for the copy that started it: the argument that
// names a process, and the wait, against held processes of this test.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/win32/predecessor.hpp"

namespace corvanti::shell::win32 {
namespace {

using namespace std::chrono_literals;

// A process that stays until the test ends it: started suspended, with no
// console (whose host would stay behind as another child of this test).
class HeldProcess {
 public:
  HeldProcess() {
    wchar_t command[] = L"C:\\windows\\system32\\cmd.exe";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_SUSPENDED | DETACHED_PROCESS, nullptr,
                              nullptr, &startup, &info_) != FALSE;
  }
  ~HeldProcess() {
    end();
    if (started_) {
      CloseHandle(info_.hThread);
      CloseHandle(info_.hProcess);
    }
  }
  bool started() const { return started_; }
  void end() {
    if (started_ && running()) {
      TerminateProcess(info_.hProcess, 0);
      WaitForSingleObject(info_.hProcess, INFINITE);
    }
  }
  bool running() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
  ProcessIdentity identity() const {
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(info_.hProcess, &created, &exited, &kernel, &user);
    return {info_.dwProcessId, (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime};
  }

 private:
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

TEST(RelaunchedFrom, TheArgumentNamesThisProcessAndIsTakenOutOfTheArguments) {
  std::vector<std::string> args = {"--flag", relaunched_from_argument(), "last"};
  const auto named = take_relaunched_from(args);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->pid, GetCurrentProcessId());
  FILETIME created{}, exited{}, kernel{}, user{};
  ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user));
  EXPECT_EQ(named->created, (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime);
  EXPECT_EQ(args, (std::vector<std::string>{"--flag", "last"}));
}

TEST(RelaunchedFrom, AValueThatIsNotAProcessAndATimeNamesNone) {
  const std::pair<std::vector<std::string>, std::optional<ProcessIdentity>> cases[] = {
      {{}, std::nullopt},
      {{"--relaunched-from"}, std::nullopt},  // another argument: kept
      {{"--relaunched-from=12.34"}, ProcessIdentity{12, 34}},
      {{"--relaunched-from="}, std::nullopt},
      {{"--relaunched-from=12"}, std::nullopt},
      {{"--relaunched-from=12."}, std::nullopt},
      {{"--relaunched-from=.34"}, std::nullopt},
      {{"--relaunched-from=12.34.5"}, std::nullopt},
      {{"--relaunched-from=-12.34"}, std::nullopt},
      {{"--relaunched-from=+12.34"}, std::nullopt},
      {{"--relaunched-from=12.34 "}, std::nullopt},
      {{"--relaunched-from=0x12.34"}, std::nullopt},
      {{"--relaunched-from=4294967296.34"}, std::nullopt},  // beyond a process id
      {{"--relaunched-from=12.18446744073709551616"}, std::nullopt},
      // The last one counts, even when it is not valid.
      {{"--relaunched-from=1.2", "--relaunched-from=3.4"}, ProcessIdentity{3, 4}},
      {{"--relaunched-from=1.2", "--relaunched-from=x"}, std::nullopt},
  };
  for (const auto& [given, named] : cases) {
    std::vector<std::string> args = given;
    EXPECT_EQ(take_relaunched_from(args), named) << testing::PrintToString(given);
    for (const std::string& left : args) EXPECT_FALSE(left.starts_with("--relaunched-from=")) << left;
  }
  std::vector<std::string> kept = {"--relaunched-from", "x"};
  take_relaunched_from(kept);
  EXPECT_EQ(kept, (std::vector<std::string>{"--relaunched-from", "x"}));
}

// The wait ends when the process does, not before.
TEST(PredecessorWaitTest, WaitsUntilTheProcessEnds) {
  HeldProcess old;
  ASSERT_TRUE(old.started());
  std::atomic<bool> done = false;
  std::optional<PredecessorWait> result;
  std::thread waiting([&] {
    result = wait_for_predecessor(old.identity(), 120s);
    done = true;
  });
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(done);
  EXPECT_TRUE(old.running());
  old.end();
  waiting.join();
  EXPECT_EQ(result, PredecessorWait::ended);
}

// Another program under the id (its creation time differs), an id no
// process has, and a process that has ended: nothing to wait for; one that
// outlives the limit is left running.
TEST(PredecessorWaitTest, OnlyThatProcessIsWaitedForAndOnlyUpToTheLimit) {
  HeldProcess old;
  ASSERT_TRUE(old.started());
  ProcessIdentity stranger = old.identity();
  stranger.created += 1;
  EXPECT_EQ(wait_for_predecessor(stranger, 120s), PredecessorWait::not_running);
  EXPECT_TRUE(old.running());
  EXPECT_EQ(wait_for_predecessor({0xFFFFFFF0, 1}, 120s), PredecessorWait::not_running);
  EXPECT_EQ(wait_for_predecessor(old.identity(), 200ms), PredecessorWait::timed_out);
  EXPECT_TRUE(old.running());

  HeldProcess ended;
  ASSERT_TRUE(ended.started());
  const ProcessIdentity gone = ended.identity();
  ended.end();
  const PredecessorWait after = wait_for_predecessor(gone, 120s);
  EXPECT_TRUE(after == PredecessorWait::ended || after == PredecessorWait::not_running);
}

}  // namespace
}  // namespace corvanti::shell::win32
