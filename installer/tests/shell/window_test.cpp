// The installer window itself, on a virtual display each test starts for
// itself: its size, title and place, what it paints, and the bridge as the
// page sees it.
#include "running.hpp"
#include "window_fixture.hpp"

namespace corvanti {
namespace {

using namespace window_test;
using nlohmann::json;

TEST_F(Window, ShippedWindowIsCentred700By550NotResizableAndShowsThePage) {
  test::FakeTools fake;
  fake.rules(json::array());
  auto installer = start(INSTALLER_PATH);
  const std::string id = window_id();
  ASSERT_FALSE(id.empty()) << stderr_text();

  const std::string info = tool("/usr/bin/xwininfo", {"-display", display_, "-id", id}) +
                           tool("/usr/bin/xwininfo", {"-display", display_, "-id", id, "-size"});
  EXPECT_NE(info.find("\"Corvanti Installer\""), std::string::npos) << info;
  EXPECT_NE(info.find("Width: 700\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 550\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left X:  " + std::to_string((kScreenWidth - 700) / 2)), std::string::npos);
  EXPECT_NE(info.find("Absolute upper-left Y:  " + std::to_string((kScreenHeight - 550) / 2)), std::string::npos);
  // Not resizable: the smallest and the largest size are the same.
  EXPECT_NE(info.find("minimum size: 700 by 550"), std::string::npos) << info;
  EXPECT_NE(info.find("maximum size: 700 by 550"), std::string::npos) << info;

  // The page's light background and, at the bottom right, the primary blue
  // "Run checks" button; the page calls nothing until that button is pressed.
  const Pixel button{37, 99, 235}, body{250, 250, 250};
  Image shot = wait_for_colour(id, 660, 488, button);
  ASSERT_EQ(shot.width, 700);
  EXPECT_TRUE(shot.at(660, 488).near(button)) << shot.at(660, 488);
  EXPECT_TRUE(shot.at(10, 300).near(body)) << shot.at(10, 300);
  EXPECT_TRUE(shot.at(20, 20).near(body)) << shot.at(20, 20);
  screenshot(id, "installer");
  EXPECT_EQ(fake.calls(), (std::vector<std::vector<std::string>>{}));

  installer->signal(SIGTERM);
  EXPECT_EQ(installer->wait(), 0);
}

TEST_F(Window, WithoutADisplayTheProgramSaysSoAndFails) {
  Child installer({INSTALLER_PATH}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
                  home_ / "stderr.log");
  EXPECT_EQ(installer.wait(), 1);
  EXPECT_TRUE(stderr_text().starts_with("error while running Corvanti Installer: cannot open a display"))
      << stderr_text();
}

// A program the system opens http addresses with, writing what it was given.
void register_fake_browser(const fs::path& home) {
  fs::create_directories(home / "data/applications");
  fs::create_directories(home / "config");
  const fs::path script = home / "browser.sh";
  test::write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + (home / "opening").string() + "' && exec /bin/mv '" +
                                (home / "opening").string() + "' '" + (home / "opened").string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  test::write_file(home / "data/applications/test-browser.desktop",
                   "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + script.string() +
                       " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  test::write_file(home / "config/mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
                   "x-scheme-handler/https=test-browser.desktop\n");
}

TEST_F(Window, PageReachesTheCommandsOnlyThroughThePermissionSetAndThePolicy) {
  test::FakeTools fake;
  fake.rules(json::array({test::answer("docker", {"--version"}, "Docker version 9\n")}));
  register_fake_browser(home_.path());
  auto shell = start(TEST_SHELL_PATH, {"bridge"});
  const auto line = shell->line();
  ASSERT_TRUE(line) << stderr_text();
  const json r = json::parse(*line);

  EXPECT_EQ(r["shape"], json::parse(R"({"invoke":"function","open":"function","close":"function",
                                        "exit":"function","relaunch":"function","frozen":true})"));
  // The page's own script ran; the inline one was refused by the policy.
  EXPECT_EQ(r["inlineRan"], false);
  EXPECT_EQ(r["violations"], json::parse(R"([{"blocked":"inline","directive":"script-src-elem"}])"));

  EXPECT_EQ(r["roundTrip"]["resolved"]["message"], "Docker version 9");
  const std::pair<const char*, std::string> rejections[] = {
      {"unknown", "Command 'no_such_command' does not exist."},
      {"badArgument", "Argument 'clientId' of command 'configure_client' must be a string."},
      {"runProgram", "Operation 'program.run' is not allowed."},
      {"messageBox", "Operation 'dialog.message' is not allowed."},
      {"openPath", "Operation 'system.open' is not allowed for the target '/etc/passwd': only mailto:, tel:, "
                   "http:// and https:// addresses can be opened."},
      {"openScript", "Operation 'system.open' is not allowed for the target 'javascript:alert(1)': only mailto:, "
                     "tel:, http:// and https:// addresses can be opened."},
  };
  for (const auto& [key, text] : rejections) EXPECT_EQ(r[key], json({{"rejected", text}})) << key;
  EXPECT_TRUE(r["notJson"]["rejected"].get<std::string>().starts_with(
      "The page sent a message the installer cannot read: "));
  // The dashboard address went to the system's handler for http.
  EXPECT_EQ(r["openDashboard"], json({{"resolved", nullptr}}));
  for (int i = 0; i < 100 && !fs::exists(home_ / "opened"); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(test::read_file(home_ / "opened"), "http://localhost:4100");
  EXPECT_EQ(fake.calls(), (std::vector<std::vector<std::string>>{{"docker", "--version"}}));

  const std::string id = window_id();
  const Image shot = wait_for_colour(id, 5, 400, {0, 160, 80});
  EXPECT_TRUE(shot.width > 0 && shot.at(5, 400).near({0, 160, 80}));
  screenshot(id, "bridge");
  shell->signal(SIGTERM);
  EXPECT_EQ(shell->wait(), 0);
}

TEST_F(Window, KeepsPaintingWhileASlowCommandRunsAndTheNextCallWaitsItsTurn) {
  test::FakeTools fake;
  fake.rules(json::array({
      {{"program", "docker"}, {"args", {"pull", "corvanti/mcp:latest"}}, {"stdout", "pulled\n"}, {"delay_ms", 5000}},
      test::answer("docker", {"--version"}, "Docker version 9\n"),
  }));
  auto shell = start(TEST_SHELL_PATH, {"slow"});
  const std::string id = window_id();
  ASSERT_FALSE(id.empty()) << stderr_text();
  for (int i = 0; i < 200 && fake.calls().empty(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(fake.calls().size(), 1u) << stderr_text();
  // Two pictures of the painted page while the pull runs: the sliding box
  // has moved between them.
  const Pixel page{255, 200, 0};
  const Image first = wait_for_colour(id, 5, 400, page);
  std::this_thread::sleep_for(600ms);
  const Image second = screenshot(id, "slow-2");
  ASSERT_EQ(first.width, 700);
  ASSERT_EQ(second.width, 700);
  EXPECT_TRUE(first.at(5, 400).near(page) && second.at(5, 400).near(page));
  EXPECT_NE(first.rgb, second.rgb);
  EXPECT_EQ(fake.calls().size(), 1u);  // still the pull: the quick call has not started yet

  const auto line = shell->line();
  ASSERT_TRUE(line) << stderr_text();
  EXPECT_EQ(json::parse(*line), json::parse(R"({"order":["pull","installed"],"lines":["pulled"],"installed":true})"));
  EXPECT_EQ(fake.calls(), (std::vector<std::vector<std::string>>{{"docker", "pull", "corvanti/mcp:latest"},
                                                                 {"docker", "--version"}}));
  shell->signal(SIGTERM);
  EXPECT_EQ(shell->wait(), 0);
}

TEST_F(Window, ClosingTheWindowDuringACommandEndsTheProgramAndWhatTheCommandRuns) {
  test::FakeTools fake;
  fake.rules(json::array({{{"program", "docker"}, {"args", {"pull", "corvanti/mcp:latest"}}, {"delay_ms", 60000}}}));
  auto shell = start(TEST_SHELL_PATH, {"close"});
  for (int i = 0; i < 400 && fake.calls().empty(); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_EQ(fake.calls().size(), 1u) << stderr_text();
  EXPECT_EQ(test::running_from(fake.dir()), 1);
  EXPECT_EQ(shell->wait(), 0) << stderr_text();
  EXPECT_EQ(test::running_from(fake.dir()), 0);
  EXPECT_EQ(shell->line(100ms), std::nullopt);
}

TEST_F(Window, PageCanEndTheProgramWithAnExitCode) {
  auto shell = start(TEST_SHELL_PATH, {"exit"});
  EXPECT_EQ(shell->line(), "\"exiting\"") << stderr_text();
  EXPECT_EQ(shell->wait(), 7) << stderr_text();
}

}  // namespace
}  // namespace corvanti
