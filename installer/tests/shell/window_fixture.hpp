// A virtual display of its own for each window test, the programs a test
// starts on it, and screenshots of what they paint.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "running.hpp"

extern char** environ;

namespace corvanti::window_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr int kScreenWidth = 1280, kScreenHeight = 800;

// A program started by the test, its standard output on a pipe and its
// standard error in a file; ended by the test if it is still running.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env,
        const fs::path& stderr_file) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      vars[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    }
    for (const auto& [k, v] : env) {
      if (v)
        vars[k] = *v;
      else
        vars.erase(k);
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
    return test::next_line(out_, buffer_, timeout);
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
  pid_t pid() const { return pid_; }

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

// The picture in a binary PPM (P6, 8 bits a channel); empty when it is not one.
inline Image from_ppm(const std::string& ppm) {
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

inline std::ostream& operator<<(std::ostream& s, Pixel p) {
  return s << "rgb(" << p.r << "," << p.g << "," << p.b << ")";
}

// Runs a tool of the X or ImageMagick packages (by full path: a test's PATH
// holds only the fake programs) and answers its standard output.
inline std::string tool(const std::string& program, std::vector<std::string> args) {
  auto run = platform::run_captured(program, args, platform::Stdin::Empty);
  if (!run || run->exit_code != 0) return {};
  return run->out;
}

// A virtual display of its own (scripts/with-display, which picks a free
// number), and the test's own temporary home and settings folders.
class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(SCREENSHOT_DIR);
    const std::string size = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
    xvfb_ = std::make_unique<Child>(std::vector<std::string>{"/bin/bash", WITH_DISPLAY_PATH, "--size", size, "--log",
                                                             (home_ / "xvfb.log").string()},
                                    std::map<std::string, std::optional<std::string>>{{"PATH", "/usr/bin:/bin"}},
                                    home_ / "display.log");
    const auto name = xvfb_->line(40s);
    if (!name || !name->starts_with(":")) {
      FAIL() << "no virtual display could be started: " << test::read_file(home_ / "display.log")
             << test::read_file(home_ / "xvfb.log");
    }
    display_ = *name;
  }

  void TearDown() override {
    if (!xvfb_) return;
    xvfb_->signal(SIGTERM);
    xvfb_->wait();
  }

  // `extra` adds to (or, with no value, takes from) the environment.
  std::unique_ptr<Child> start(const std::string& program, std::vector<std::string> args = {},
                               const std::map<std::string, std::optional<std::string>>& extra = {}) {
    args.insert(args.begin(), program);
    fs::create_directories(home_ / "home");
    std::map<std::string, std::optional<std::string>> env{
        {"DISPLAY", display_},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"NO_AT_BRIDGE", "1"},
        {"HOME", (home_ / "home").string()},
        {"XDG_CONFIG_HOME", (home_ / "config").string()},
        {"XDG_DATA_HOME", (home_ / "data").string()},
        {"XDG_CACHE_HOME", (home_ / "cache").string()},
    };
    for (const auto& [name, value] : extra) env[name] = value;
    return std::make_unique<Child>(args, env, home_ / "stderr.log");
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
    if (!name.empty())
      tool("/usr/bin/import", {"-display", display_, "-window", id, std::string(SCREENSHOT_DIR) + "/" + name + ".png"});
    return from_ppm(ppm);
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

}  // namespace corvanti::window_test
