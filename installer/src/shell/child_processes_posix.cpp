// Linux keeps, for each thread, the list of the processes it started
// (/proc/self/task/TID/children): exactly the programs of the command that
// thread runs, and none of the web view's own helper processes.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>

#include "shell/child_processes.hpp"

namespace corvanti::shell {

std::int64_t current_thread_id() { return static_cast<std::int64_t>(::syscall(SYS_gettid)); }

int end_children_of(std::int64_t thread_id, bool forcefully) {
  std::ifstream list("/proc/self/task/" + std::to_string(thread_id) + "/children");
  int signalled = 0;
  for (long pid = 0; list >> pid;) {
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), forcefully ? SIGKILL : SIGTERM) == 0) ++signalled;
  }
  return signalled;
}

}  // namespace corvanti::shell
