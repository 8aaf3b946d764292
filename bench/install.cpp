// install_overhead: a whole `corvanti-cli install --clients none` on the real
// engine against the time its Docker calls took, as a timing `docker` first
// on PATH saw them. The health wait (from "Waiting for health check" to the
// line after it, and the Docker calls made in it) is left out of both.
//
//   corvanti_bench_install CORVANTI_CLI DOCKER_TIMER [ROUNDS]
//
// Prints "RATIO install_overhead n/a (REASON)" when the engine cannot be used.
#include <poll.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "bench/measure.hpp"
#include "bench/process.hpp"
#include "platform/platform.hpp"

namespace fs = std::filesystem;
using namespace corvanti;

namespace {

int not_available(const std::string& reason) {
  std::printf("RATIO install_overhead n/a (%s)\n", reason.c_str());
  return 0;
}

// Runs the real docker quietly; its standard output.
std::string docker(const std::string& real, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  std::vector<std::string> argv{real};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = bench::start(argv, bench::environment_with({}), fds[1]);
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  bench::finish(pid);
  return out;
}

void remove_installation(const std::string& real) {
  docker(real, {"rm", "-f", "corvanti-mcp"});
  docker(real, {"volume", "rm", "corvanti_corvanti-data"});
  docker(real, {"rmi", "corvanti/mcp:latest"});
}

struct Round {
  double total = 0, health = 0, docker = 0, docker_in_health = 0;
  int calls = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: corvanti_bench_install CORVANTI_CLI DOCKER_TIMER [ROUNDS]" << std::endl;
    return 2;
  }
  const std::string cli = fs::absolute(argv[1]).string();
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
  const auto found = platform::find_program("docker");
  if (!found) return not_available("no docker on PATH");
  const std::string real = found->string();
  if (docker(real, {"info", "--format", "{{.ID}}"}).empty()) return not_available("the Docker engine does not answer");
  // Someone else's installation is left alone.
  if (!docker(real, {"ps", "-aq", "--filter", "name=^corvanti-mcp$"}).empty() ||
      docker(real, {"volume", "ls", "-q"}).find("corvanti") != std::string::npos) {
    return not_available("the engine already holds a corvanti-mcp container or a corvanti volume");
  }

  const fs::path root = fs::temp_directory_path() / ("corvanti-bench-install-" + std::to_string(::getpid()));
  const fs::path bin = root / "bin";
  const fs::path log = root / "docker.log";
  fs::create_directories(bin);
  fs::create_directories(root / "home");
  fs::copy_file(argv[2], bin / "docker");
  const char* path = std::getenv("PATH");
  const auto env = bench::environment_with({"PATH=" + bin.string() + ":" + (path ? path : ""),
                                            "HOME=" + (root / "home").string(), "CORVANTI_BENCH_REAL_DOCKER=" + real,
                                            "CORVANTI_BENCH_DOCKER_LOG=" + log.string()},
                                           {"XDG_CONFIG_HOME"});
  std::vector<double> ratios;
  std::vector<Round> done;
  std::string failure;
  for (int r = 0; r < rounds && failure.empty(); ++r) {
    remove_installation(real);
    fs::remove_all(root / "home");
    fs::create_directories(root / "home");
    fs::remove(log);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return 1;
    const double start = bench::now_seconds();
    const pid_t pid = bench::start({cli, "install", "--clients", "none"}, env, fds[1]);
    ::close(fds[1]);
    double health_start = 0, health_end = 0;
    std::string pending;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
      const double at = bench::now_seconds();
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
        const std::string line = pending.substr(0, nl);
        if (line.starts_with("Waiting for health check")) {
          health_start = at;
        } else if (health_start > 0 && health_end == 0 && !line.starts_with("  ")) {
          health_end = at;  // the line after the wait ends it
        }
      }
    }
    ::close(fds[0]);
    const int code = bench::finish(pid);
    Round round;
    round.total = bench::now_seconds() - start;
    if (code != 0) {
      failure = "corvanti-cli install exited " + std::to_string(code);
      break;
    }
    if (health_start == 0 || health_end == 0) {
      failure = "no health check seen in the output";
      break;
    }
    round.health = health_end - health_start;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      double at = 0, took = 0;
      fields >> at >> took;
      round.docker += took;
      ++round.calls;
      if (at >= health_start && at < health_end) round.docker_in_health += took;
    }
    done.push_back(round);
    ratios.push_back((round.total - round.health) / (round.docker - round.docker_in_health));
  }
  remove_installation(real);
  fs::remove_all(root);
  if (!failure.empty()) return not_available(failure);
  for (const auto& r : done) {
    std::fprintf(stderr, "  install_overhead: %.3f s in all, %.3f s of it the health wait; %d docker calls, %.3f s (%.3f s in the wait)\n",
                 r.total, r.health, r.calls, r.docker, r.docker_in_health);
  }
  std::printf("RATIO install_overhead %.3f\n", bench::median(ratios));
  return 0;
}
