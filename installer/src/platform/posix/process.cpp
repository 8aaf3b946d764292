#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/format.hpp"
#include "platform/platform.hpp"
#include "platform/platform_texts.hpp"

extern char** environ;

namespace corvanti::platform {
namespace {

bool is_executable_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::string errno_text(int code) { return std::strerror(code); }

// Closes a descriptor once, on every path out.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Pipe {
  Fd read, write;
  int open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    read.fd = fds[0];
    write.fd = fds[1];
    return 0;
  }
};

// Everything the child needs, made before the start: between the start and
// exec the child may only make async-signal-safe calls (it shares the
// installer's memory, and another thread may hold the allocator's lock).
struct ChildPlan {
  const char* path;
  char* const* argv;
  pid_t parent;  // the installer, as it was before the start
  int input;     // the child's standard input, or -1 to share the installer's
  int out, err;  // write ends of the two pipes
  int report;    // write end of the start report pipe (close-on-exec)
  int max_fd;    // descriptors below this are closed when close_range is missing
  struct sigaction default_action;
  sigset_t no_signals;
};

// Puts `from` at `to` without close-on-exec. A descriptor that is already in
// place (the installer was started with that standard descriptor closed) only
// loses its close-on-exec flag.
bool move_to(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

// Every descriptor from 3 up is closed, but the report pipe, which
// close-on-exec closes once the program runs.
void close_beyond_standard(int keep, int max_fd) {
  const auto k = static_cast<unsigned>(keep);
  if (::close_range(3, k - 1, 0) == 0 && ::close_range(k + 1, ~0U, 0) == 0) return;
  for (int fd = 3; fd < max_fd; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

// The child's side of the start, up to exec. It asks for SIGKILL when the
// installer ends: a crashed or killed installer must not leave `docker pull`
// running on. The kernel sends it when the *thread* that started it ends, not the
// process; run_captured waits for its child on the thread that started it, so
// that thread outlives the child in every orderly case. A failure before the
// program runs goes to the parent as an errno through the report pipe.
[[noreturn]] void start_child(const ChildPlan& plan) {
  const auto fail = [&](int code) {
    [[maybe_unused]] const ssize_t ignored = ::write(plan.report, &code, sizeof code);
    ::_exit(127);
  };
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  // The installer may have ended before the request was made: the child then
  // has a new parent already and would never get the signal.
  if (::getppid() != plan.parent) ::_exit(127);
  // Default handling for every signal (the installer's handlers are
  // meaningless here and its ignored signals must not stay ignored), while
  // all of them are still blocked from before the start; then nothing blocked.
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &plan.default_action, nullptr);
  if (plan.input >= 0 && !move_to(plan.input, 0)) fail(errno);
  if (!move_to(plan.out, 1) || !move_to(plan.err, 2)) fail(errno);
  // Nothing of the installer beyond the three standard streams reaches the child.
  close_beyond_standard(plan.report, plan.max_fd);
  ::sigprocmask(SIG_SETMASK, &plan.no_signals, nullptr);
  ::execve(plan.path, plan.argv, environ);
  fail(errno);
}

int child_entry(void* plan) { start_child(*static_cast<const ChildPlan*>(plan)); }

// Starts the child the way posix_spawn does: it shares the installer's memory
// (no copy of the page tables, which for a window process map hundreds of
// MiB) on a small stack of its own, and the calling thread waits until the
// child has run exec or ended. Answers the child's id, or -1 with `error`.
pid_t start_process(const ChildPlan& plan, int& error) {
  // The child's steps are a few system calls; this is ample.
  constexpr std::size_t kStackSize = 64 * 1024;
  void* stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    error = errno;
    return -1;
  }
  const pid_t pid = ::clone(child_entry, static_cast<char*>(stack) + kStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD,
                            const_cast<ChildPlan*>(&plan));
  error = errno;
  ::munmap(stack, kStackSize);
  return pid;
}

// The highest descriptor number a loop must close when close_range is missing.
int descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > (1u << 20)) {
    return 1 << 20;
  }
  return static_cast<int>(limit.rlim_cur);
}

// Reads up to one chunk from `fd` onto the end of `sink`: straight into its
// spare room when it has some, with no copy through a buffer; through the
// buffer when it is (nearly) full, so that the end of a stream, which often
// comes just when a string is full, never makes it grow. Answers read's result.
ssize_t read_onto(int fd, std::string& sink, std::array<char, 65536>& buffer) {
  const std::size_t had = sink.size();
  if (sink.capacity() - had < 4096) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) sink.append(buffer.data(), static_cast<std::size_t>(n));
    return n;
  }
  ssize_t n = -1;
  sink.resize_and_overwrite(sink.capacity(), [&](char* p, std::size_t size) {
    n = ::read(fd, p + had, std::min(size - had, buffer.size()));
    return had + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
  });
  return n;
}

// Reads both pipes to their ends, whichever has data first.
void drain(int out_fd, int err_fd, std::string& out, std::string& err, const OutputObserver& observer) {
  std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&out, &err};
  std::array<char, 65536> buf{};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const std::size_t had = sinks[i]->size();
      const ssize_t n = read_onto(fds[i].fd, *sinks[i], buf);
      if (n > 0) {
        if (observer) observer(i == 0 ? Stream::Out : Stream::Err, std::string_view(*sinks[i]).substr(had));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;  // end of stream (or a broken pipe, which ends it too)
        --open_count;
      }
    }
  }
}

}  // namespace

std::optional<std::filesystem::path> find_program(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return std::nullopt;
  }
  const char* path_env = std::getenv("PATH");
  if (!path_env) return std::nullopt;
  std::string_view rest(path_env);
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // Empty and relative entries would mean the current folder: skipped.
    if (!entry.empty() && entry.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(entry) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_system_program(const std::string& name) { return find_program(name); }

std::expected<RawOutput, RunError> run_captured(const std::filesystem::path& program,
                                                const std::vector<std::string>& args, Stdin stdin_mode,
                                                const OutputObserver& observer) {
  const auto step_error = [](std::string_view step, int code) {
    return std::unexpected(RunError{RunError::Stage::Start, fill(step, {{"error", errno_text(code)}})});
  };
  // Made in this order, the report pipe comes after at least four other
  // descriptors, so it is never one of the three the child puts in place.
  Pipe out_pipe, err_pipe, report;
  if (int e = out_pipe.open()) return step_error(msg::runner::kOutputPipe, e);
  if (int e = err_pipe.open()) return step_error(msg::runner::kErrorPipe, e);
  Fd input;
  if (stdin_mode == Stdin::Empty) {
    input.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input.fd < 0) return step_error(msg::runner::kInput, errno);
  }
  if (int e = report.open()) return step_error(msg::runner::kReportPipe, e);

  std::vector<char*> argv;
  std::string argv0 = program.filename().string();
  argv.push_back(argv0.data());
  std::vector<std::string> owned(args);
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  ChildPlan plan{.path = program.c_str(),
                 .argv = argv.data(),
                 .parent = ::getpid(),
                 .input = input.fd,
                 .out = out_pipe.write.fd,
                 .err = err_pipe.write.fd,
                 .report = report.write.fd,
                 .max_fd = descriptor_limit(),
                 .default_action = {},
                 .no_signals = {}};
  plan.default_action.sa_handler = SIG_DFL;
  sigemptyset(&plan.default_action.sa_mask);
  sigemptyset(&plan.no_signals);

  // Every signal is blocked across the start, so that none of the installer's
  // handlers (the GUI toolkit's among them) runs in the child, on the memory
  // it shares, before it has put the default handling back.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  int start_error = 0;
  const pid_t pid = start_process(plan, start_error);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return step_error(msg::runner::kCreateProcess, start_error);
  out_pipe.write.reset();
  err_pipe.write.reset();
  report.write.reset();
  input.reset();

  // The report pipe ends without a word when the program runs (close-on-exec),
  // or carries the errno of the step that failed.
  int start_code = 0;
  ssize_t got = 0;
  do {
    got = ::read(report.read.fd, &start_code, sizeof start_code);
  } while (got < 0 && errno == EINTR);
  report.read.reset();
  if (got == sizeof start_code) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(RunError{RunError::Stage::Start, errno_text(start_code)});
  }

  RawOutput result;
  drain(out_pipe.read.fd, err_pipe.read.fd, result.out, result.err, observer);
  out_pipe.read.reset();
  err_pipe.read.reset();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(RunError{RunError::Stage::Wait, errno_text(errno)});
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_code = -WTERMSIG(status);
  } else {
    result.exit_code = -1;
  }
  return result;
}

}  // namespace corvanti::platform
