// The POSIX process layer (platform/posix/process.cpp, programs.cpp): a
// started program gets its arguments verbatim, empty input, only the three
// standard descriptors and default signal handling; both pipes are drained
// at once; it ends with the installer that started it; the system's reason
// when it cannot run; and the PATH lookup takes absolute entries only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "commands/runner.hpp"
#include "core/text.hpp"
#include "shell/outliving.hpp"
#include "support.hpp"

extern char** environ;

namespace corvanti {
namespace {

using nlohmann::json;
using test::FakeTools;

TEST(Process, ArgumentsArriveVerbatimAsOneArgumentEach) {
  FakeTools fake;
  const std::vector<std::string> args{"/C",
                                      "wmic logicaldisk where \"DeviceID='C:'\" get FreeSpace /value",
                                      "",
                                      "a\\\"b",
                                      "$(touch /tmp/x) ; `id` *",
                                      "\xC3\xA9 \t tab"};
  auto run = run_program("cmd", args);
  ASSERT_TRUE(run);
  ASSERT_EQ(fake.calls().size(), 1u);
  std::vector<std::string> expected{"cmd"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(fake.calls()[0], expected);
}

TEST(Process, ChildSeesEmptyInputAndOnlyTheThreeStandardDescriptors) {
  FakeTools fake;
  fake.rules(json::array({{{"program", "docker"}, {"args", {"fds"}}, {"report", "fds"}},
                          {{"program", "docker"}, {"args", {"stdin"}}, {"report", "stdin"}}}));
  // A descriptor of the installer without close-on-exec must not leak either.
  const int leaky = ::dup(2);
  auto fds = run_program("docker", {"fds"});
  ::close(leaky);
  ASSERT_TRUE(fds);
  // The listing itself opens one descriptor for the folder it reads.
  auto lines = split_lines(fds->stdout_text);
  std::erase_if(lines, [](const std::string& fd) { return fd != "0" && fd != "1" && fd != "2"; });
  EXPECT_EQ(lines, (std::vector<std::string>{"0", "1", "2"})) << fds->stdout_text;
  EXPECT_EQ(split_lines(fds->stdout_text).size(), 4u) << fds->stdout_text;

  auto in = run_program("docker", {"stdin"});
  ASSERT_TRUE(in);
  EXPECT_EQ(in->stdout_text, "");
}

TEST(Process, ChildStartsWithDefaultSignalHandlingAndNothingBlocked) {
  // What the installer (or its GUI toolkit) set for itself: an ignored
  // signal, a handler and a blocked signal on the starting thread.
  const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  const auto old_usr1 = std::signal(SIGUSR1, [](int) {});
  sigset_t usr2, old_mask;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &usr2, &old_mask);
  auto run = platform::run_captured("/bin/cat", {"/proc/self/status"}, platform::Stdin::Empty);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  std::signal(SIGUSR1, old_usr1);
  std::signal(SIGPIPE, old_pipe);
  ASSERT_TRUE(run) << run.error().description;
  for (const std::string line : {"SigBlk:\t0000000000000000\n", "SigIgn:\t0000000000000000\n"}) {
    EXPECT_NE(run->out.find(line), std::string::npos) << run->out;
  }
}

TEST(Process, AProgramTheSystemCannotRunIsAStartFailureWithTheSystemsReason) {
  test::TempDir dir;
  test::write_file(dir / "not-executable", "#!/bin/sh\n");
  test::write_file(dir / "not-a-program", "\x01\x02 neither a script nor a program\n");
  std::filesystem::permissions(dir / "not-a-program", std::filesystem::perms::owner_all);
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    const char* name;
    int error;
  } cases[] = {{"not-executable", EACCES}, {"not-a-program", ENOEXEC}, {"folder", EACCES}, {"missing", ENOENT}};
  for (const auto& c : cases) {
    auto run = platform::run_captured(dir / c.name, {}, platform::Stdin::Empty);
    ASSERT_FALSE(run) << c.name;
    EXPECT_EQ(run.error().stage, platform::RunError::Stage::Start) << c.name;
    EXPECT_EQ(run.error().description, std::strerror(c.error)) << c.name;
  }
  // The child that could not run its program has been waited for too.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Process, AProgramEndsWithTheInstallerThatStartedItEvenWhenItIsKilled) {
  // A pull that takes ten minutes, started by the terminal front end, which
  // is then killed: the pull must not go on without it.
  FakeTools fake;
  fake.rules(json::array({{{"program", "docker"}, {"delay_ms", 600000}}}));
  std::string program = CORVANTI_CLI_PATH, call = "call", command = "pull_corvanti_image";
  char* argv[] = {program.data(), call.data(), command.data(), nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  for (const int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&quiet, fd, "/dev/null", O_RDWR, 0);
  pid_t cli = -1;
  ASSERT_EQ(posix_spawn(&cli, program.c_str(), &quiet, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&quiet);
  for (int i = 0; i < 800 && fake.calls().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(fake.calls(), (std::vector<std::vector<std::string>>{{"docker", "pull", "corvanti/mcp:latest"}}));
  EXPECT_EQ(test::running_from(fake.dir()), 1);
  ::kill(cli, SIGKILL);
  ::waitpid(cli, nullptr, 0);
  EXPECT_EQ(test::fakes_left_running(fake.dir()), 0);
}

TEST(Process, DrainsBothPipesAtOnceSoAChattyChildNeverStalls) {
  FakeTools fake;
  // 64 MiB on standard error, interleaved with 1 MiB on standard output.
  fake.rules(json::array({{{"program", "docker"},
                           {"stdout", std::string(64, 'o')},
                           {"stderr", std::string(4096, 'e')},
                           {"repeat", 16384}}}));
  auto run = run_program("docker", {"pull"});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->stderr_text.size(), 64u << 20);
  EXPECT_EQ(run->stdout_text.size(), 1u << 20);
}

TEST(Process, LooksOnlyInAbsolutePathEntriesNeverTheCurrentFolder) {
  FakeTools fake;
  test::TempDir cwd;
  std::filesystem::create_symlink(FAKE_PROGRAM_PATH, cwd / "claude");
  fake.remove("claude");
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  std::optional<std::string> error;
  for (const char* path : {"", ":", ".", "bin", "::."}) {
    test::ScopedEnv env("PATH", std::string(path));
    auto run = run_program("claude", {"--version"});
    if (run) error = std::string("found through PATH=") + path;
  }
  {
    // Empty entries are skipped, the next absolute entry still counts.
    test::ScopedEnv env("PATH", "::" + cwd.path().string());
    EXPECT_TRUE(run_program("claude", {"--version"}));
  }
  std::filesystem::current_path(old);
  EXPECT_FALSE(error) << *error;
}

}  // namespace
}  // namespace corvanti
