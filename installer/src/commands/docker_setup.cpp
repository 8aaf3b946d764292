#include "commands/docker_setup.hpp"

#include "commands/runner.hpp"
#include "lib/format.hpp"
#include "lib/messages.hpp"
#include "lib/settings.hpp"
#include "lib/text.hpp"

namespace corvanti::docker_setup {

namespace m = msg::docker_setup;

std::string docker_install_url() { return std::string(settings::kDockerDesktopInstallerUrl); }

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
  return std::unexpected(std::string(m::kNoAutomaticInstall));
#endif
}

void register_commands(CommandTable& table) {
  table.add({"get_docker_install_url", {}, [](const Args&) -> Result { return docker_install_url(); }});
  table.add({"install_docker_runtime", {}, [](const Args&) -> Result {
               return to_result(install_docker_runtime());
             }});
}

}  // namespace corvanti::docker_setup
