// Linux keeps, for each thread, the list of the processes it started
// (/proc/self/task/TID/children): exactly the programs of the command that
// thread runs, and none of the web view's own helper processes. What those
// programs started in turn is found the same way, one level at a time.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "shell/child_processes.hpp"

namespace corvanti::shell {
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

}  // namespace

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

}  // namespace corvanti::shell
