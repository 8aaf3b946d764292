#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/platform.hpp"

extern char** environ;

namespace corvanti::platform {
namespace {

bool is_executable_file(const std::filesystem::path& p) {
  struct stat st{};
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

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnActions() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnActions() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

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
                                                const std::vector<std::string>& args,
                                                Stdin stdin_mode, const OutputObserver& observer) {
  auto start_error = [](int code) {
    return std::unexpected(RunError{RunError::Stage::Start, errno_text(code)});
  };
  Pipe out_pipe, err_pipe;
  if (int e = out_pipe.open()) return start_error(e);
  if (int e = err_pipe.open()) return start_error(e);

  SpawnActions spawn;
  if (stdin_mode == Stdin::Empty) {
    posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&spawn.actions, out_pipe.write.fd, 1);
  posix_spawn_file_actions_adddup2(&spawn.actions, err_pipe.write.fd, 2);
  // Nothing of the installer beyond the three standard streams reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);

  // The child starts with default signal handling and nothing blocked, whatever
  // the installer (or its GUI toolkit) set for itself.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&spawn.attr, &all);
  posix_spawnattr_setsigmask(&spawn.attr, &none);
  posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  std::string argv0 = program.filename().string();
  argv.push_back(argv0.data());
  std::vector<std::string> owned(args);
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (int e = posix_spawn(&pid, program.c_str(), &spawn.actions, &spawn.attr, argv.data(), environ)) {
    return start_error(e);
  }
  out_pipe.write.reset();
  err_pipe.write.reset();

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
