// The POSIX folders (platform/posix/paths.cpp): the profile is an absolute
// HOME, else the account's home in the password database.
#include <gtest/gtest.h>
#include <pwd.h>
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

}  // namespace
}  // namespace corvanti::platform
