#include <gtest/gtest.h>

#include "commands/docker_setup.hpp"
#include "support.hpp"

namespace corvanti::docker_setup {
namespace {

using nlohmann::json;
using test::FakeTools;

const std::vector<std::string> kWingetArgs{"install",
                                           "-e",
                                           "--id",
                                           "Docker.DockerDesktop",
                                           "--silent",
                                           "--accept-package-agreements",
                                           "--accept-source-agreements"};
const std::string kStart = "[win] Installing Docker Desktop via winget\xE2\x80\xA6";
const std::string kDone =
    "[win] Docker Desktop installed. Start it from the Start menu, accept the terms, then click 'Retry' in the "
    "installer.";

TEST(Winget, SuccessLogHasThreeOrFourEntries) {
  struct Case {
    std::string out, err;
    std::vector<std::string> log;
  } cases[] = {
      {"", "", {kStart, "", kDone}},
      {"Found Docker Desktop\r\nSuccessfully installed\n",
       "",
       {kStart, "Found Docker Desktop\r\nSuccessfully installed\n", kDone}},
      {"done\n", "70726f6772657373ff0a", {kStart, "done\n", "progress\xEF\xBF\xBD\n", kDone}},
  };
  for (const auto& c : cases) {
    FakeTools fake;
    json rule = test::answer("winget", kWingetArgs, c.out);
    if (!c.err.empty()) rule["stderr_hex"] = c.err;  // "progress\xFF\n"
    fake.rules(json::array({rule}));
    auto log = install_with_winget();
    ASSERT_TRUE(log) << log.error();
    EXPECT_EQ(*log, c.log);
    std::vector<std::string> call{"winget"};
    call.insert(call.end(), kWingetArgs.begin(), kWingetArgs.end());
    EXPECT_EQ(fake.calls(), std::vector<std::vector<std::string>>{call});
  }
}

TEST(Winget, FailureCarriesTheJoinedLogAndTheSignedCode) {
  struct Case {
    std::string out, err;
    json extra;
    std::string error;
  } cases[] = {
    {"No package found\n",
     "",
     {{"exit", 20}},
     "winget install failed (exit 20). Log:\n" + kStart + "\nNo package found\n"},
    {"out", "err\n", {{"exit", 1}}, "winget install failed (exit 1). Log:\n" + kStart + "\nout\nerr\n"},
#if defined(_WIN32)
    // 4294967295, all bits set, reads as -1.
    {"", "", {{"exit", -1}}, "winget install failed (exit -1). Log:\n" + kStart + "\n"},
#else
    {"", "", {{"signal", 15}}, "winget install failed (exit -15). Log:\n" + kStart + "\n"},
#endif
  };
  for (const auto& c : cases) {
    FakeTools fake;
    json rule = test::answer("winget", kWingetArgs, c.out, c.err);
    rule.update(c.extra);
    fake.rules(json::array({rule}));
    auto log = install_with_winget();
    ASSERT_FALSE(log);
    EXPECT_EQ(log.error(), c.error);
  }
}

TEST(Winget, MissingPackageManagerNamesTheProductPage) {
  FakeTools fake;
  fake.remove("winget");
  auto log = install_with_winget();
  ASSERT_FALSE(log);
  EXPECT_TRUE(log.error().starts_with("winget is not available (program 'winget' was not found")) << log.error();
  EXPECT_TRUE(log.error().ends_with(
      "). Upgrade to Windows 10 1809+ or install App Installer from the Microsoft Store, then retry. "
      "Alternatively download Docker Desktop from https://www.docker.com/products/docker-desktop/"))
      << log.error();
}

TEST(DockerSetup, InstallUrlAndTheWindowsAnswer) {
  // The Windows installer file would be of no use here: the page that
  // explains installing Docker Engine instead.
#if defined(_WIN32)
  EXPECT_EQ(docker_install_url(), "https://desktop.docker.com/win/main/amd64/Docker%20Desktop%20Installer.exe");
  FakeTools fake;
  auto log = install_docker_runtime();
  ASSERT_FALSE(log);
  // Windows installs through winget (here a stand-in that knows no answer).
  EXPECT_TRUE(log.error().starts_with("winget install failed (exit 127)")) << log.error();
  ASSERT_EQ(fake.calls().size(), 1u);
  EXPECT_EQ(fake.calls()[0].at(0), "winget");
#else
  EXPECT_EQ(docker_install_url(), "https://docs.docker.com/engine/install/");
  // The Linux form runs the machine's own package manager, never PATH's
  // stand-ins: docker_engine_test.cpp, and docker_engine_system.cpp for a
  // real run.
#endif
}

}  // namespace
}  // namespace corvanti::docker_setup
