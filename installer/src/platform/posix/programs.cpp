// The program itself and the programs it hands work to on Linux: its own
// file, a relaunch, the desktop's opener, and the processes a thread started
// (Linux keeps, for each thread, the list of the processes it started in
// /proc/self/task/TID/children: exactly the programs of the command that
// thread runs, and none of the web view's own helper processes).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "core/format.hpp"
#include "platform/platform.hpp"
#include "platform/platform_texts.hpp"

extern char** environ;

namespace corvanti::platform {
namespace {

// The processes started by any thread of the process `pid`.
std::vector<pid_t> children_of_process(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    std::ifstream list(task.path() / "children");
    for (long child = 0; list >> child;) {
      if (child > 0) found.push_back(static_cast<pid_t>(child));
    }
  }
  return found;
}

// Starts the program in a session of its own, with default signal handling,
// nothing blocked and no input; `reap` waits for it on a thread of its own
// (a short-lived opener), else it is left to run past this process.
std::expected<void, std::string> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       bool reap) {
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) {
    if (a.find('\0') != std::string::npos) return std::unexpected(std::string(msg::runner::kNulInArgument));
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_init(&actions);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return std::unexpected(std::string(std::strerror(error)));
  if (reap) std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> running_program() {
  static const std::expected<std::filesystem::path, std::string> path =
      []() -> std::expected<std::filesystem::path, std::string> {
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (static_cast<std::size_t>(n) == buffer.size()) return std::unexpected("its path is too long");
    buffer.resize(static_cast<std::size_t>(n));
    if (buffer.ends_with(" (deleted)")) return std::unexpected("it has been removed or replaced since the start");
    return std::filesystem::path(buffer);
  }();
  return path;
}

std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args) {
  return spawn(program, args, false);
}

std::expected<void, std::string> open_with_system(const std::string& target) {
  const auto opener = find_program("xdg-open");
  if (!opener) return std::unexpected(fill(msg::runner::kNotFound, {{"program", "xdg-open"}}));
  return spawn(*opener, {target}, true);
}

std::int64_t current_thread_id() { return static_cast<std::int64_t>(::syscall(SYS_gettid)); }

int end_children_of(std::int64_t thread_id, bool forcefully) {
  // Each process found is stopped first, so that it cannot start another one
  // while the tree below it is read; then every one of them gets the signal.
  std::vector<pid_t> tree;
  std::ifstream list("/proc/self/task/" + std::to_string(thread_id) + "/children");
  for (long pid = 0; list >> pid;) {
    if (pid > 0) tree.push_back(static_cast<pid_t>(pid));
  }
  std::set<pid_t> seen(tree.begin(), tree.end());
  for (std::size_t i = 0; i < tree.size(); ++i) {
    ::kill(tree[i], SIGSTOP);
    for (pid_t child : children_of_process(tree[i])) {
      if (seen.insert(child).second) tree.push_back(child);
    }
  }
  int signalled = 0;
  for (pid_t pid : tree) {
    if (::kill(pid, forcefully ? SIGKILL : SIGTERM) == 0) ++signalled;
    ::kill(pid, SIGCONT);
  }
  return signalled;
}

}  // namespace corvanti::platform
