// install_docker_runtime for real, on the machine that runs the tests: only
// as root where docker.io is already installed, so that the machine's own
// package manager answers without changing anything but the package's
// "installed by hand" mark.
#include <gtest/gtest.h>
#include <unistd.h>

#include "commands/docker_setup.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace corvanti::docker_setup {
namespace {

bool docker_io_installed() {
  const auto dpkg = platform::run_captured("/usr/bin/dpkg", {"-s", "docker.io"}, platform::Stdin::Empty);
  return dpkg && dpkg->exit_code == 0 && dpkg->out.find("Status: install ok installed") != std::string::npos;
}

TEST(DockerEngineOnThisMachine, TheRealPackageManagerAnswers) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs only as root";
  if (!docker_io_installed()) GTEST_SKIP() << "runs only where docker.io is installed (dpkg -s docker.io)";
  const auto result = install_docker_runtime();
  const std::string text = result ? join_lines(*result) : result.error();
  EXPECT_NE(text.find("[linux] Installing Docker Engine (the distribution's docker.io package) with apt-get"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("docker.io is already the newest version"), std::string::npos) << text;
  if (result) {
    // Root: nobody joins the docker group, and nothing waits for a new login.
    EXPECT_TRUE(result->back() == "[linux] Next: click 'Retry'.") << text;
  } else {
    // Past apt-get, only the service can fail here: a machine (a container)
    // whose system was not started by systemd cannot start one.
    EXPECT_TRUE(text.starts_with("docker.io is installed, but its service could not be enabled and started")) << text;
  }
}

}  // namespace
}  // namespace corvanti::docker_setup
