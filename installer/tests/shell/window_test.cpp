// The installer window itself, on a virtual display each test starts for
// itself: its size, title and place, what it paints, and the bridge as the
// page sees it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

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
  // The desktop's opener and the tools it runs, behind the fake docker.
  auto shell = start(TEST_SHELL_PATH, {"bridge"}, {{"PATH", (fake.dir() / "bin").string() + ":/usr/bin:/bin"}});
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
      {"openPath",
       "Operation 'system.open' is not allowed for the target '/etc/passwd': only mailto:, tel:, "
       "http:// and https:// addresses can be opened."},
      {"openScript",
       "Operation 'system.open' is not allowed for the target 'javascript:alert(1)': only mailto:, "
       "tel:, http:// and https:// addresses can be opened."},
  };
  for (const auto& [key, text] : rejections) EXPECT_EQ(r[key], json({{"rejected", text}})) << key;
  EXPECT_TRUE(
      r["notJson"]["rejected"].get<std::string>().starts_with("The page sent a message the installer cannot read: "));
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

// Puts a shell script in front of the fake `docker`: the script runs `body`
// and then the fake itself, as `docker-itself`, with the same arguments.
void script_in_front_of_docker(const test::FakeTools& fake, const std::string& body) {
  const fs::path docker = fake.dir() / "bin/docker";
  fs::remove(docker);
  fs::create_symlink(FAKE_PROGRAM_PATH, fake.dir() / "bin/docker-itself");
  test::write_file(docker, "#!/bin/sh\n" + body + "exec docker-itself \"$@\"\n");
  fs::permissions(docker, fs::perms::owner_all);
}

TEST_F(Window, KeepsPaintingWhileASlowCommandRunsAndTheNextCallWaitsItsTurn) {
  test::FakeTools fake;
  fake.rules(json::array({
      test::answer("docker-itself", {"pull", "corvanti/mcp:latest"}, "pulled\n"),
      test::answer("docker-itself", {"--version"}, "Docker version 9\n"),
  }));
  // The pull holds until the test lets it go.
  const fs::path started = home_ / "pull-started", release = home_ / "pull-release";
  script_in_front_of_docker(fake, "if [ \"$1\" = pull ]; then : > '" + started.string() + "'; while [ ! -e '" +
                                      release.string() + "' ]; do /bin/sleep 0.05; done; fi\n");
  auto shell = start(TEST_SHELL_PATH, {"slow"});
  const std::string id = window_id();
  ASSERT_FALSE(id.empty()) << stderr_text();
  for (int i = 0; i < 400 && !fs::exists(started); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(fs::exists(started)) << stderr_text();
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
  EXPECT_TRUE(fake.calls().empty());  // the quick call has not started: it waits its turn
  test::write_file(release, "");

  const auto line = shell->line();
  ASSERT_TRUE(line) << stderr_text();
  EXPECT_EQ(json::parse(*line), json::parse(R"({"order":["pull","installed"],"lines":["pulled"],"installed":true})"));
  EXPECT_EQ(fake.calls(), (std::vector<std::vector<std::string>>{{"docker-itself", "pull", "corvanti/mcp:latest"},
                                                                 {"docker-itself", "--version"}}));
  shell->signal(SIGTERM);
  EXPECT_EQ(shell->wait(), 0);
}

TEST_F(Window, ClosingTheWindowDuringACommandEndsTheProgramAndWhatTheCommandRuns) {
  // The pull's program starts a program of its own and goes on waiting: both
  // must end with the window.
  test::FakeTools fake;
  fake.rules(json::array({{{"program", "*"}, {"delay_ms", 60000}}}));
  script_in_front_of_docker(fake, "claude mcp list &\n");
  auto shell = start(TEST_SHELL_PATH, {"close"});
  for (int i = 0; i < 400 && fake.calls().size() < 2; ++i) std::this_thread::sleep_for(25ms);
  ASSERT_EQ(fake.calls().size(), 2u) << stderr_text();
  EXPECT_EQ(test::running_from(fake.dir()), 2);
  EXPECT_EQ(shell->wait(), 0) << stderr_text();
  EXPECT_EQ(test::running_from(fake.dir()), 0);
  EXPECT_EQ(shell->line(100ms), std::nullopt);
}

TEST_F(Window, RelaunchStartsANewCopyAndEndsThisOne) {
  auto shell = start(TEST_SHELL_PATH, {"relaunch"});
  EXPECT_EQ(shell->line(), "\"first\"") << stderr_text();
  EXPECT_EQ(shell->wait(), 0) << stderr_text();
  // The new copy writes to the same standard output, then closes: the pipe
  // reaches its end once no copy holds it.
  EXPECT_EQ(shell->line(), "\"second\"") << stderr_text();
  EXPECT_EQ(shell->line(), std::nullopt);
}

TEST_F(Window, AlertAndConfirmAreTheDesktopsOwnDialogs) {
  auto shell = start(TEST_SHELL_PATH, {"dialogs"});
  ASSERT_EQ(shell->line(), "\"asking\"") << stderr_text();
  test::ScopedEnv display("DISPLAY", display_);
  // Each dialog is a window of its own over the installer's, answered from
  // the keyboard: Enter for the alert and the first question, Escape for the
  // second.
  int shot = 0;
  for (const char* key : {"Return", "Return", "Escape"}) {
    std::string dialog;
    for (int i = 0; i < 200 && dialog.empty(); ++i) {
      std::istringstream ids(tool("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^Corvanti Installer$"}));
      for (std::string id; ids >> id;) {
        // The installer's window is the one of 700 pixels.
        const std::string info = tool("/usr/bin/xwininfo", {"-display", display_, "-id", id});
        if (!info.empty() && info.find("Width: 700\n") == std::string::npos) dialog = id;
      }
      if (dialog.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(dialog.empty()) << key;
    const Image picture = screenshot(dialog, "dialog-" + std::to_string(++shot));
    EXPECT_GT(picture.width, 0);
    EXPECT_LT(picture.width, 700);
    tool("/usr/bin/xdotool", {"windowfocus", "--sync", dialog, "key", key});
    for (int i = 0; i < 100 && !tool("/usr/bin/xwininfo", {"-display", display_, "-id", dialog}).empty(); ++i) {
      std::this_thread::sleep_for(50ms);
    }
  }
  const auto answer = shell->line();
  ASSERT_TRUE(answer) << stderr_text();
  EXPECT_EQ(json::parse(*answer), json::parse(R"({"first":true,"second":false})"));
  shell->signal(SIGTERM);
  EXPECT_EQ(shell->wait(), 0);
}

// A TCP listener on loopback that notes whether anyone connected.
class Listener {
 public:
  explicit Listener(int port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ::close(std::exchange(fd_, -1));
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(); }
  void close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  bool listening() const { return fd_ >= 0; }
  int port() const { return port_; }
  bool connected(std::chrono::milliseconds within) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(within.count())) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

bool something_listens_on(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answered;
}

TEST_F(Window, ShippedWindowServesNoInspectorToOtherProcessesWhateverItsEnvironmentSays) {
  // Two ports nothing listens on, named in WebKit's own variables for a
  // remote inspector: a local process could script the page through it.
  int ports[2];
  for (int& port : ports) {
    Listener probe;
    ASSERT_TRUE(probe.listening());
    port = probe.port();
  }
  auto installer = start(INSTALLER_PATH, {},
                         {{"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(ports[0])},
                          {"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(ports[1])}});
  const std::string id = window_id();
  ASSERT_FALSE(id.empty()) << stderr_text();
  // Painted: WebKit and its helper processes are all up.
  ASSERT_TRUE(wait_for_colour(id, 660, 488, {37, 99, 235}).at(660, 488).near({37, 99, 235}));
  EXPECT_FALSE(something_listens_on(ports[0]));
  EXPECT_FALSE(something_listens_on(ports[1]));
  installer->signal(SIGTERM);
  EXPECT_EQ(installer->wait(), 0);
}

TEST_F(Window, OnlyTheWindowsOwnDocumentReachesTheNativeSideAndMessagesAreTakenWhole) {
  auto shell = start(TEST_SHELL_PATH, {"frames"});
  const auto line = shell->line(30s);
  ASSERT_TRUE(line) << stderr_text();
  const json r = json::parse(*line);
  const json refused = {{"rejected", "Operation 'command' is not allowed."}};
  // A frame of another (opaque) origin, a frame of the page's own origin,
  // and the page itself posting without the key: none of them ran anything.
  EXPECT_EQ(r["sandboxed"], refused) << r;
  EXPECT_EQ(r["sameOrigin"], refused) << r;
  EXPECT_EQ(r["topWithoutKey"], refused) << r;
  // A srcdoc frame never loads in this window at all (its address is not the
  // page's origin); should it ever load, it must be refused the same way.
  if (r.contains("srcdoc")) EXPECT_EQ(r["srcdoc"], refused) << r;
  // A message with a NUL is refused whole, not read up to the NUL; a name
  // with one is quoted in full, its control characters shown.
  EXPECT_EQ(r["nul"], json({{"rejected",
                             "The page sent a message the installer cannot read: it holds a NUL "
                             "character"}}));
  EXPECT_EQ(r["nulInName"], json({{"rejected", "Command 'check_os\\x00junk\\x1b[31m' does not exist."}}));
  // Nothing printed a line besides the report.
  EXPECT_EQ(shell->line(300ms), std::nullopt);
  shell->signal(SIGTERM);
  EXPECT_EQ(shell->wait(), 0);
}

TEST_F(Window, RequestsToTheWindowsOwnIpcAddressNeverLeaveIt) {
  // The policy allows http://ipc.localhost, which is port 80 on this
  // machine, and so https://ipc.localhost too: port 443.
  Listener port80(80), port443(443);
  if (!port80.listening() || !port443.listening()) GTEST_SKIP() << "port 80 or 443 is in use or may not be opened here";
  auto shell = start(TEST_SHELL_PATH, {"ipc"});
  const auto line = shell->line(30s);
  ASSERT_TRUE(line) << stderr_text();
  EXPECT_TRUE(json::parse(*line)["ipc"].contains("rejected")) << *line;
  EXPECT_TRUE(json::parse(*line)["ipcSecure"].contains("rejected")) << *line;
  EXPECT_FALSE(port80.connected(500ms));
  EXPECT_FALSE(port443.connected(500ms));
  shell->signal(SIGTERM);
  EXPECT_EQ(shell->wait(), 0);
}

TEST_F(Window, ContextMenuOffersCopyingAndNoNavigation) {
  auto shell = start(TEST_SHELL_PATH, {"menu"});
  ASSERT_EQ(shell->line(), "\"ready\"") << stderr_text();
  const std::string id = window_id();
  ASSERT_FALSE(id.empty());
  test::ScopedEnv display("DISPLAY", display_);
  auto click = [&](int x, int y, const char* button) {
    tool("/usr/bin/xdotool", {"mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", button});
  };
  // On the selected text: the menu holds Copy alone.
  click(60, 230, "3");
  auto menu = shell->line();
  ASSERT_TRUE(menu) << stderr_text();
  EXPECT_EQ(json::parse(*menu)["menu"]["kept"], json::array({"copy"})) << *menu;
  screenshot("root", "context-menu-copy");
  tool("/usr/bin/xdotool", {"key", "Escape"});
  // Nothing selected: WebKit would offer Back, Forward and Reload; the
  // window shows no menu at all.
  click(400, 450, "1");
  click(400, 450, "3");
  menu = shell->line();
  ASSERT_TRUE(menu) << stderr_text();
  const json offered = json::parse(*menu)["menu"];
  EXPECT_NE(std::find(offered["offered"].begin(), offered["offered"].end(), "reload"), offered["offered"].end())
      << *menu;
  EXPECT_EQ(offered["kept"], json::array()) << *menu;
  shell->signal(SIGTERM);
  EXPECT_EQ(shell->wait(), 0);
}

// Ends the WebKit web processes among the descendants of `pid`, as a crash
// would; answers how many there were.
int kill_web_processes(pid_t pid) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(id)] = ppid;
    name[std::stoi(id)] = text.substr(text.find('(') + 1, close - text.find('(') - 1);
  }
  int killed = 0;
  for (const auto& [child, _] : parent) {
    bool below = false;
    for (pid_t p = parent[child]; p > 1 && !below; p = parent.count(p) ? parent[p] : 0) below = p == pid;
    if (below && name[child].starts_with("WebKitWebProces")) killed += ::kill(child, SIGKILL) == 0;
  }
  return killed;
}

TEST_F(Window, APageWhoseProcessEndsIsLoadedAgainOnceThenTheWindowFails) {
  auto shell = start(TEST_SHELL_PATH, {"loaded"});
  ASSERT_EQ(shell->line(30s), "\"loaded\"") << stderr_text();
  ASSERT_GT(kill_web_processes(shell->pid()), 0);
  EXPECT_EQ(shell->line(30s), "\"loaded\"") << stderr_text();
  ASSERT_GT(kill_web_processes(shell->pid()), 0);
  EXPECT_EQ(shell->wait(30s), 1);
  EXPECT_NE(stderr_text().find("error while running Corvanti Installer: the page stopped working again after it was "
                               "reloaded (its web view process ended or stopped answering)"),
            std::string::npos)
      << stderr_text();
  EXPECT_EQ(shell->line(100ms), std::nullopt);
}

TEST_F(Window, PageCanEndTheProgramWithAnExitCode) {
  auto shell = start(TEST_SHELL_PATH, {"exit"});
  EXPECT_EQ(shell->line(), "\"exiting\"") << stderr_text();
  EXPECT_EQ(shell->wait(), 7) << stderr_text();
}

}  // namespace
}  // namespace corvanti
