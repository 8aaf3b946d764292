// The runner over the platform's process layer: output decoded as UTF-8,
// the texts of a program that is missing, cannot be given its arguments or
// could not be waited for, and the lookup that never takes a program planted
// beside the installer. The process layer itself: process_test.cpp.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "commands/runner.hpp"
#include "support.hpp"

namespace corvanti {
namespace {

using nlohmann::json;
using test::FakeTools;

TEST(Runner, CollectsBothStreamsAndTheExitCode) {
  FakeTools fake;
  fake.rules(json::array({
      test::answer("docker", {"quiet"}, "", "", 0),
      test::answer("docker", {"fails"}, "", "", 1),
      test::answer("docker", {"warns"}, "ok\r\n", "a warning\n", 0),
      test::answer("docker", {"big-code"}, "", "", 255),
      {{"program", "docker"}, {"args", {"bad-bytes"}}, {"stdout_hex", "61ff62c0af0a"}, {"stderr_hex", "e282"}},
      {{"program", "docker"}, {"args", {"killed"}}, {"stdout", "partial"}, {"signal", 9}},
  }));
  struct Case {
    const char* arg;
    int exit;
    std::string out, err;
  } cases[] = {
      {"quiet", 0, "", ""},
      {"fails", 1, "", ""},
      {"warns", 0, "ok\r\n", "a warning\n"},
      {"big-code", 255, "", ""},
      {"bad-bytes", 0,
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD\n",
       "\xEF\xBF\xBD"},
      {"killed", -9, "partial", ""},
  };
  for (const auto& c : cases) {
    auto run = run_program("docker", {c.arg});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, c.exit) << c.arg;
    EXPECT_EQ(run->succeeded(), c.exit == 0) << c.arg;
    EXPECT_EQ(run->stdout_text, c.out) << c.arg;
    EXPECT_EQ(run->stderr_text, c.err) << c.arg;
  }
  // Every child has been waited for: nothing is left to reap.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Runner, AMissingProgramIsAStartFailureThatNamesIt) {
  FakeTools fake;
  fake.remove("winget");
  for (const char* name : {"winget", "", "../bin/docker", "/bin/sh"}) {
    auto run = run_program(name, {"install"});
    ASSERT_FALSE(run) << name;
    EXPECT_NE(run.error().find(std::string("'") + name + "' was not found"), std::string::npos) << run.error();
  }
  EXPECT_TRUE(fake.calls().empty());
}

TEST(Runner, AnArgumentHoldingANulIsRefusedBeforeAnythingRuns) {
  FakeTools fake;
  fake.rules(json::array({test::answer("docker", {}, "")}));
  auto run = run_program("docker", {"run", std::string("MACHINE_ID=ab\0cd", 16)});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "an argument holds a NUL character, which cannot be passed to a program");
  EXPECT_TRUE(fake.calls().empty());
}

TEST(Runner, AFailedWaitSaysTheProgramDidStart) {
  // With SIGCHLD ignored the system reaps the child itself, so waiting for it
  // fails although it ran: the text must not claim it could not be started.
  FakeTools fake;
  fake.rules(json::array({test::answer("docker", {"ps"}, "")}));
  const auto old = std::signal(SIGCHLD, SIG_IGN);
  auto run = run_program("docker", {"ps"});
  std::signal(SIGCHLD, old);
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().starts_with("the program started, but waiting for it to end failed: ")) << run.error();
  EXPECT_EQ(fake.calls().size(), 1u);
}

TEST(Runner, NeverRunsAProgramPlantedBesideTheInstaller) {
  // An installer is often run from a downloads folder: a `docker` placed
  // beside it must not win over (or stand in for) the one on the PATH.
  FakeTools fake;
  fake.remove("docker");
  test::TempDir downloads;
  std::filesystem::copy_file(CORVANTI_CLI_PATH, downloads / "corvanti-cli");
  std::filesystem::permissions(downloads / "corvanti-cli", std::filesystem::perms::owner_all);
  std::filesystem::create_symlink(FAKE_PROGRAM_PATH, downloads / "docker");
  const std::string out = downloads.path().string() + "/out.json";
  const std::string command =
      "'" + (downloads / "corvanti-cli").string() + "' call check_docker_installed > '" + out + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const json check = json::parse(test::read_file(out));
  EXPECT_EQ(check["passed"], false) << check.dump();
  EXPECT_NE(check["details"].get<std::string>().find("not found on the PATH"), std::string::npos) << check.dump();
  EXPECT_TRUE(fake.calls().empty());
}

}  // namespace
}  // namespace corvanti
