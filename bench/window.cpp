// first_paint, memory_vs_bare_webkit and bridge_round_trip: the installer's
// window (corvanti_bench_shell) against a bare WebKitGTK window
// (corvanti_bench_bare_webkit), started in turns on the display in DISPLAY;
// burst_frame_interval: the installer's window painting during a burst of
// calls against the same window idle, in the same runs.
//
//   corvanti_bench_window BENCH_SHELL BARE_WEBKIT PAGE_FOLDER PLATFORM_OBJECT_JS [--quick]
//
// Each start is timed from just before the program is started to the
// probe's paint mark; the bridge figure is the probe's median batch mean; the
// memory is the proportional set size (smaps_rollup) of the program and
// every process below it, read once the probe says the page has settled
// (after the round trips, before the burst), with each kind of process's
// share on standard error.
#include <poll.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "bench/measure.hpp"
#include "bench/process.hpp"

namespace fs = std::filesystem;
using namespace corvanti;

namespace {

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t child; in >> child;) found.push_back(child);
  }
  return found;
}

// Kibibytes of proportional set size of `pid` and of each of its
// descendants, by process kind: "window" for `pid` itself, the program's
// name (/proc/PID/comm) for the others, summed where one kind runs twice.
void pss_tree(pid_t pid, std::map<std::string, double>& by_kind, bool top = true) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::string kind = "window";
  if (!top) {
    std::ifstream comm(proc + "/comm");
    std::getline(comm, kind);
  }
  std::ifstream in(proc + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Pss:")) by_kind[kind] += std::stol(line.substr(4));
  }
  for (pid_t child : children_of(pid)) pss_tree(child, by_kind, false);
}

struct Run {
  double paint = 0;   // seconds from start to the paint mark
  double bridge = 0;  // milliseconds a round trip
  double pss = 0;     // MiB
  std::map<std::string, double> pss_by_kind;  // MiB, by process kind
  // Milliseconds between the page's frames idle and during a burst of calls
  // (the installer's window only).
  double idle_frame = 0, burst_frame = 0;
  // Milliseconds a bare message to the window's handler and back takes (the
  // installer's window only).
  double channel = 0;
};

// Reads "MARK NAME VALUE SECONDS" lines until `ready`, 60 s at most.
Run measure(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const double start = bench::now_seconds();
  const pid_t pid = bench::start(argv, env, pipe_fds[1]);
  ::close(pipe_fds[1]);
  Run run;
  std::map<std::string, std::pair<std::string, double>> marks;
  std::string pending;
  const double deadline = start + 60;
  while (!marks.contains("ready") && !marks.contains("error")) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    const int left_ms = static_cast<int>((deadline - bench::now_seconds()) * 1000);
    if (left_ms <= 0 || ::poll(&p, 1, left_ms) <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      std::istringstream line(pending.substr(0, nl));
      std::string word, name, value;
      double when = 0;
      if (line >> word >> name >> value >> when && word == "MARK") marks[name] = {value, when};
      if (word == "MARK" && name == "settled" && run.pss_by_kind.empty()) {
        pss_tree(pid, run.pss_by_kind);
        for (auto& [kind, size] : run.pss_by_kind) run.pss += size /= 1024.0;
      }
    }
  }
  ::kill(pid, SIGTERM);
  // The window closes on SIGTERM; one that does not within 10 s is killed.
  for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) ::usleep(100000);
  if (::waitpid(pid, nullptr, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    bench::finish(pid);
  }
  ::close(pipe_fds[0]);
  if (!marks.contains("ready")) {
    throw std::runtime_error(argv[0] + (marks.contains("error") ? ": the probe failed: " + marks["error"].first
                                                                : std::string(": no ready mark within 60 s")));
  }
  run.paint = marks["paint"].second - start;
  run.bridge = std::stod(marks["bridge"].first);
  if (marks.contains("channel")) run.channel = std::stod(marks["channel"].first);
  if (marks.contains("burst_frame")) {
    run.idle_frame = std::stod(marks["idle_frame"].first);
    run.burst_frame = std::stod(marks["burst_frame"].first);
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: corvanti_bench_window BENCH_SHELL BARE_WEBKIT PAGE_FOLDER PLATFORM_OBJECT_JS [--quick]"
              << std::endl;
    return 2;
  }
  const bool quick = argc > 5 && std::string(argv[5]) == "--quick";
  // The page's own first call runs the prerequisite checks; with an empty
  // PATH they end at once, the same way on every run.
  const fs::path empty = fs::temp_directory_path() / ("corvanti-bench-window-" + std::to_string(::getpid()));
  fs::create_directories(empty);
  const auto env = bench::environment_with({"PATH=" + empty.string()});
  const std::vector<std::string> shell{fs::absolute(argv[1]).string()};
  const std::vector<std::string> bare{fs::absolute(argv[2]).string(), argv[3], argv[4]};
  std::vector<Run> project, baseline;
  try {
    // One start of each first, unmeasured, so both find the libraries cached.
    measure(shell, env);
    measure(bare, env);
    const int rounds = quick ? 1 : 9;
    for (int r = 0; r < rounds; ++r) {
      if (r % 2 == 0) {
        project.push_back(measure(shell, env));
        baseline.push_back(measure(bare, env));
      } else {
        baseline.push_back(measure(bare, env));
        project.push_back(measure(shell, env));
      }
    }
  } catch (const std::exception& e) {
    fs::remove_all(empty);
    std::cerr << "corvanti_bench_window: " << e.what() << std::endl;
    return 1;
  }
  fs::remove_all(empty);
  const auto pick = [](const std::vector<Run>& runs, double Run::*field) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.*field);
    return bench::median(v);
  };
  bench::report("first_paint", {pick(project, &Run::paint), pick(baseline, &Run::paint)});
  bench::report("memory_vs_bare_webkit", {pick(project, &Run::pss), pick(baseline, &Run::pss)}, "MiB", 1);
  // Where the memory is: each process kind's median on both sides.
  const auto by_kind = [](const std::vector<Run>& runs, const std::string& kind) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.pss_by_kind.contains(kind) ? r.pss_by_kind.at(kind) : 0.0);
    return bench::median(v);
  };
  for (const auto& [kind, ignored] : project.front().pss_by_kind) {
    std::fprintf(stderr, "    %s: project %.1f MiB, baseline %.1f MiB (medians)\n", kind.c_str(), by_kind(project, kind),
                 by_kind(baseline, kind));
  }
  bench::report("bridge_round_trip", {pick(project, &Run::bridge), pick(baseline, &Run::bridge)}, "ms", 1);
  // The round trip's stages: the channel alone (a bare message answered at
  // once on the window's thread), then the rest (the page-side object, the
  // reading of the call, the command's thread and back).
  std::fprintf(stderr, "    channel: project %.4f ms, baseline %.4f ms; the rest of the project's round trip %.4f ms\n",
               pick(project, &Run::channel), pick(baseline, &Run::bridge),
               pick(project, &Run::bridge) - pick(project, &Run::channel));
  // The same window against itself: its frame interval during a burst of
  // 10 000 calls over its interval idle.
  bench::report("burst_frame_interval", {pick(project, &Run::burst_frame), pick(project, &Run::idle_frame)}, "ms", 1);
  return 0;
}
