// The installer window itself, on a virtual display each test starts for
// itself: its size, title and place, what it paints, and the bridge as the
// page sees it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "running.hpp"

extern char** environ;

namespace corvanti {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kScreenWidth = 1280, kScreenHeight = 800;

// A program started by the test, its standard output on a pipe and its
// standard error in a file; ended by the test if it is still running.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env,
        const fs::path& stderr_file, int extra_fd = -1) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      vars[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    }
    for (const auto& [k, v] : env) {
      if (v) vars[k] = *v; else vars.erase(k);
    }
    std::vector<std::string> env_text;
    for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
    if (rc != 0) throw std::runtime_error("could not start " + argv[0]);
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  // The next line of standard output, or nothing when none comes in time.
  std::optional<std::string> line(std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The exit status, or nothing when it has not ended in time.
  std::optional<int> wait(std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  void signal(int sig) { kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

struct Pixel {
  int r, g, b;
  bool near(Pixel o) const { return std::abs(r - o.r) < 12 && std::abs(g - o.g) < 12 && std::abs(b - o.b) < 12; }
};

struct Image {
  int width = 0, height = 0;
  std::string rgb;
  Pixel at(int x, int y) const {
    const auto i = static_cast<std::size_t>((y * width + x) * 3);
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
  }
};

std::ostream& operator<<(std::ostream& s, Pixel p) { return s << "rgb(" << p.r << "," << p.g << "," << p.b << ")"; }

// Runs a tool of the X or ImageMagick packages (by full path: a test's PATH
// holds only the fake programs) and answers its standard output.
std::string tool(const std::string& program, std::vector<std::string> args) {
  auto run = platform::run_captured(program, args, platform::Stdin::Empty);
  if (!run || run->exit_code != 0) return {};
  return run->out;
}

// A virtual display of its own, on a number the server picks, and the test's
// own temporary home and settings folders.
class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(SCREENSHOT_DIR);
    // Numbers well away from a desktop's own, and tried until one server
    // answers: tests in other processes may be starting theirs too.
    for (int n = 100 + getpid() % 400, tries = 0; tries < 20; ++n, ++tries) {
      if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      if (start_display(n)) return;
    }
    FAIL() << "no virtual display could be started: " << test::read_file(home_ / "xvfb.log");
  }

  bool start_display(int number) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    xvfb_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/Xvfb", ":" + std::to_string(number), "-displayfd", "3", "-screen", "0",
                                 std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
                                 "-nolisten", "tcp", "-noreset"},
        std::map<std::string, std::optional<std::string>>{}, home_ / "xvfb.log", fds[1]);
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char text[32] = {};
    const bool told = poll(&p, 1, 10000) > 0 && read(fds[0], text, sizeof text - 1) > 0;
    close(fds[0]);
    display_ = ":" + std::to_string(number);
    // Ready once it answers a client.
    for (int i = 0; told && i < 100; ++i) {
      if (!tool("/usr/bin/xwininfo", {"-display", display_, "-root"}).empty()) return true;
      std::this_thread::sleep_for(50ms);
    }
    xvfb_.reset();
    return false;
  }

  void TearDown() override {
    if (!xvfb_) return;
    xvfb_->signal(SIGTERM);
    xvfb_->wait();
  }

  std::unique_ptr<Child> start(const std::string& program, std::vector<std::string> args = {}) {
    args.insert(args.begin(), program);
    fs::create_directories(home_ / "home");
    return std::make_unique<Child>(args,
                                   std::map<std::string, std::optional<std::string>>{
                                       {"DISPLAY", display_},
                                       {"WAYLAND_DISPLAY", std::nullopt},
                                       {"NO_AT_BRIDGE", "1"},
                                       {"HOME", (home_ / "home").string()},
                                       {"XDG_CONFIG_HOME", (home_ / "config").string()},
                                       {"XDG_DATA_HOME", (home_ / "data").string()},
                                       {"XDG_CACHE_HOME", (home_ / "cache").string()},
                                   },
                                   home_ / "stderr.log");
  }

  std::string stderr_text() const { return test::read_file(home_ / "stderr.log"); }

  // The id of the window with the installer's title, once it is mapped.
  std::string window_id() {
    for (int i = 0; i < 300; ++i) {
      const std::string info = tool("/usr/bin/xwininfo", {"-display", display_, "-name", "Corvanti Installer"});
      std::smatch m;
      if (std::regex_search(info, m, std::regex("Window id: (0x[0-9a-f]+)")) &&
          info.find("IsViewable") != std::string::npos) {
        return m[1];
      }
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

  Image screenshot(const std::string& id, const std::string& name = "") {
    const std::string ppm = tool("/usr/bin/import", {"-display", display_, "-window", id, "-depth", "8", "ppm:-"});
    if (!name.empty()) tool("/usr/bin/import", {"-display", display_, "-window", id, std::string(SCREENSHOT_DIR) + "/" + name + ".png"});
    std::istringstream in(ppm);
    std::string magic;
    Image image;
    int max = 0;
    in >> magic >> image.width >> image.height >> max;
    in.get();
    image.rgb.assign(std::istreambuf_iterator<char>(in), {});
    if (magic != "P6" || max != 255 || image.rgb.size() != static_cast<std::size_t>(image.width * image.height * 3)) {
      return {};
    }
    return image;
  }

  // Screenshots until the pixel shows the colour: the page has painted.
  Image wait_for_colour(const std::string& id, int x, int y, Pixel colour) {
    Image image;
    for (int i = 0; i < 150; ++i) {
      image = screenshot(id);
      if (image.width > x && image.height > y && image.at(x, y).near(colour)) break;
      std::this_thread::sleep_for(100ms);
    }
    return image;
  }

  test::TempDir home_;
  std::string display_;
  std::unique_ptr<Child> xvfb_;
};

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

TEST_F(Window, PageCanEndTheProgramWithAnExitCode) {
  auto shell = start(TEST_SHELL_PATH, {"exit"});
  EXPECT_EQ(shell->line(), "\"exiting\"") << stderr_text();
  EXPECT_EQ(shell->wait(), 7) << stderr_text();
}

}  // namespace
}  // namespace corvanti
