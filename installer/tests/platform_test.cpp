#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.hpp"
#include "support.hpp"

namespace corvanti::platform {
namespace {

TEST(Folders, OnlyAnAbsoluteHomeIsTrustedElseThePasswordDatabase) {
  // A relative HOME names a folder below whatever the current folder is: the
  // clients' files would land there, and "corvanti-data" would even read as a
  // Docker volume name in a mount.
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  const std::filesystem::path account_home = pw->pw_dir;
  struct Case {
    std::optional<std::string> home;
    std::filesystem::path expected;
  } cases[] = {
      {"/srv/ana home", "/srv/ana home"},
      {"relhome", account_home},
      {"corvanti-data", account_home},
      {"./x", account_home},
      {"", account_home},
      {std::nullopt, account_home},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home.value_or("(unset)"));
    test::ScopedEnv home("HOME", c.home);
    test::ScopedEnv xdg("XDG_CONFIG_HOME", "relative/xdg");
    const Folders f = current_folders();
    ASSERT_TRUE(f.profile);
    EXPECT_EQ(*f.profile, c.expected);
    EXPECT_EQ(f.roaming, c.expected / ".config");
  }
}

TEST(ProgramUpdate, TheRunningProgramIsReplacedByRenameAndRunsOn) {
  // Writing into a running program's file fails here (ETXTBSY); a rename over
  // it does not, and the program runs on from its old file.
  test::TempDir dir;
  const std::filesystem::path program = dir / "prog";
  std::filesystem::copy_file("/bin/sleep", program);
  std::filesystem::permissions(program, std::filesystem::perms(0750));
  char arg0[] = "prog", arg1[] = "600";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

  const auto replaced = replace_program(program, "#!/bin/sh\n");
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);  // still running
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(replaced) << replaced.error().text;
  EXPECT_EQ(test::read_file(program), "#!/bin/sh\n");
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  remove_stale_program_files(program);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{}), 1);
}

}  // namespace
}  // namespace corvanti::platform
