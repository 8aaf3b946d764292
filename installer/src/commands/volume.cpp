// Nothing here creates or empties a volume, and only remove_volume removes
// one: the rest only asks Docker which ones exist.
#include "commands/volume.hpp"

#include "commands/runner.hpp"
#include "commands/volume_texts.hpp"
#include "core/format.hpp"
#include "core/text.hpp"

namespace corvanti::volume {

namespace m = msg::container;

bool volume_exists(std::string_view name) {
  auto run = run_program("docker", {"volume", "inspect", std::string(name)});
  return run && run->succeeded();
}

std::optional<std::string> find_data_volume() {
  for (const auto name : kKnownVolumes) {
    if (volume_exists(name)) return std::string(name);
  }
  auto run = run_program("docker", {"volume", "ls", "--format", "{{.Name}}"});
  if (!run || !run->succeeded()) return std::nullopt;
  for (const auto& line : split_lines(run->stdout_text)) {
    const std::string_view name = trim(line);
    if (!name.empty() && name.find(kVolumeMatch) != std::string_view::npos) return std::string(name);
  }
  return std::nullopt;
}

std::expected<std::string, std::string> select_data_volume(LogSink& log, const std::optional<std::string>& previous) {
  if (previous && !previous->empty() && volume_exists(*previous)) {
    log.note(fill(m::kVolumeInUse, {{"volume", *previous}}));
    return *previous;
  }
  const std::string chosen = find_data_volume().value_or(std::string(kDefaultVolume));
  // A second look must agree: a volume that appeared in between may hold the
  // user's data, and mounting another one would orphan it.
  if (const auto found = find_data_volume(); found && *found != chosen) {
    return std::unexpected(fill(m::kVolumeGuard, {{"chosen", chosen}, {"found", *found}}));
  }
  log.note(fill(m::kVolumeInUse, {{"volume", chosen}}));
  return chosen;
}

std::expected<void, std::string> remove_volume(std::string_view name) {
  auto run = run_program("docker", {"volume", "rm", std::string(name)});
  if (!run) return std::unexpected(std::move(run.error()));
  if (!run->succeeded()) return std::unexpected(std::string(trim(run->stderr_text)));
  return {};
}

}  // namespace corvanti::volume
