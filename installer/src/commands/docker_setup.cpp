#include "commands/docker_setup.hpp"

#include "commands/docker_setup_texts.hpp"
#include "commands/runner.hpp"
#include "core/format.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"

namespace corvanti::docker_setup {

namespace m = msg::docker_setup;

std::string docker_install_url() {
#if defined(_WIN32)
  return std::string(settings::kDockerDesktopInstallerUrl);
#else
  // There is no installer file to download here: the page that explains
  // installing Docker Engine from the distribution's packages.
  return std::string(settings::kDockerEngineInstallPage);
#endif
}

std::expected<std::vector<std::string>, std::string> install_with_winget() {
  std::vector<std::string> log{std::string(m::kInstallStart)};
  auto run = run_program("winget", {"install", "-e", "--id", "Docker.DockerDesktop", "--silent",
                                    "--accept-package-agreements", "--accept-source-agreements"});
  if (!run) {
    return std::unexpected(
        fill(m::kWingetMissing, {{"error", run.error()}, {"page", settings::kDockerDesktopProductPage}}));
  }
  log.push_back(run->stdout_text);
  if (!run->stderr_text.empty()) log.push_back(run->stderr_text);
  if (!run->succeeded()) {
    const std::string code = std::to_string(run->exit_code);
    return std::unexpected(fill(m::kWingetFailed, {{"code", code}, {"log", join_lines(log)}}));
  }
  log.emplace_back(m::kInstallDone);
  return log;
}

std::expected<std::vector<std::string>, std::string> install_docker_runtime() {
#if defined(_WIN32)
  return install_with_winget();
#else
  return install_with_apt(this_system());
#endif
}

}  // namespace corvanti::docker_setup
