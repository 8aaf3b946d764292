// Docker installation: the download address; on Windows the silent
// installation of Docker Desktop through the Windows package manager, on
// Debian and Ubuntu the distribution's Docker Engine through apt-get.
#pragma once

#include <expected>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#endif

namespace corvanti::docker_setup {

std::string docker_install_url();

// Runs `winget install -e --id Docker.DockerDesktop ...` and answers its log.
std::expected<std::vector<std::string>, std::string> install_with_winget();

#if !defined(_WIN32)
// What the Linux form needs to know of the machine it runs on. this_system()
// describes the running one; the defaults are the places the shipped program
// uses, and nothing from outside (no environment variable) changes them.
struct LinuxSystem {
  // The os-release files; the first one found is read (ID, ID_LIKE).
  std::vector<std::filesystem::path> os_release{"/etc/os-release", "/usr/lib/os-release"};
  // Where pkexec, apt-get, systemctl and usermod are taken from; never PATH,
  // since the found paths run as root.
  std::vector<std::filesystem::path> program_folders{"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
  bool root = false;                // the effective user is root: no pkexec, no group to join
  std::uint32_t uid = 0;            // the real user id
  std::optional<std::string> user;  // its account name, if it has one
  // Whether this session already has the docker group (asked after the
  // installation, which creates the group); a new membership applies only
  // from the next login.
  std::function<bool()> session_in_docker_group;
};

LinuxSystem this_system();

// On Debian, Ubuntu and the distributions based on them: installs the
// distribution's docker.io with apt-get (running `apt-get update` and trying
// again when the first try fails), enables and starts its service and adds
// the user to the docker group, all in one fixed sequence run as root through
// one pkexec (no pkexec when already root, and then no group to join). The
// log: a start line, the sequence's output, a done line and a last line
// telling what to do next. Elsewhere: msg::docker_setup::kNoAutomaticInstall.
std::expected<std::vector<std::string>, std::string> install_with_apt(const LinuxSystem& system);
#endif

// What this build does for `install_docker_runtime`.
std::expected<std::vector<std::string>, std::string> install_docker_runtime();

}  // namespace corvanti::docker_setup
