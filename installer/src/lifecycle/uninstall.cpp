/*
 * Works in a fixed order: the container, the client entries, then the data volume and the
 * configuration folder, which are deleted on purge and otherwise reported as kept. A failed step
 * does not stop the ones after it. Two local lambdas pass each step's outcome to the observer and
 * set the flags that decide the closing message and the result.
 */
#include "lifecycle/uninstall.hpp"

#include <filesystem>
#include <system_error>

#include "commands/clients.hpp"
#include "commands/container.hpp"
#include "commands/machine.hpp"
#include "commands/registrations.hpp"
#include "commands/volume.hpp"
#include "core/format.hpp"
#include "lifecycle/findings.hpp"
#include "lifecycle/texts.hpp"

namespace corvanti::lifecycle {

namespace t = text;
namespace fs = std::filesystem;

Uninstalled uninstall(const UninstallChoice& choice, const platform::Folders& folders, Observer& observer) {
  bool any_failed = false, any_change = false;
  std::string first_failure;  // the name of the first step that failed
  // Keeps only the first step's name: if the clients step fails and then the volume step, both are
  // reported here, but the closing error names the clients step.
  const auto fail = [&](std::string_view step, std::string_view error) {
    observer.error(fill(t::kError, {{"error", error}}));
    observer.step(step, Outcome::Failed, error);
    if (!any_failed) first_failure = step;
    any_failed = true;
  };
  const auto changed = [&](std::string_view step, std::string_view what) {
    observer.line(what);
    observer.step(step, Outcome::Changed, what);
    observer.change(what);
    any_change = true;
  };

  // The container, never its volumes; the volume it used is named at the end.
  std::optional<std::string> volume;
  if (const auto state = container::state(); state && state->exists()) {
    // Read before the removal, because the purge and the closing lines need the name once the
    // container is gone.
    volume = state->data_volume;
    observer.line(fill(t::kRemovingContainer, {{"name", container::kName}}));
    if (auto removed = container::remove(); !removed) {
      fail(t::kStepContainer, removed.error());
    } else {
      changed(t::kStepContainer, fill(t::kRemovedContainer, {{"name", container::kName}}));
    }
  }

  // The server's entry from every chosen client file that has one.
  const auto entries = clients::inspect_entries(folders);
  for (const auto* c : chosen(entries, choice.clients, false)) {
    const auto client = clients::find_client(c->client_id);
    const auto path = client ? client->config_path(folders) : std::nullopt;
    // An entry without a known client or a configuration path is skipped and counts neither as a
    // failure nor as a change.
    if (!client || !path) continue;
    const auto removed = clients::remove_entry(*client, *path);
    if (!removed) {
      fail(t::kStepClients, removed.error());
    } else if (*removed == clients::Removal::Removed) {
      changed(t::kStepClients, fill(t::kRemovedEntry, {{"name", c->name}, {"path", platform::path_text(*path)}}));
    }
  }

  // Without a container, the volume an installation would use.
  if (!volume) volume = volume::find_data_volume();
  const auto config = machine::config_folder(folders);
  std::error_code ec;
  // Looks at the item itself, so a link whose target is gone still counts as there. If the look-up
  // fails, the folder is taken as absent.
  const bool config_there = config && fs::exists(fs::symlink_status(*config, ec));
  Uninstalled out;
  if (choice.purge) {
    if (volume) {
      if (auto removed = volume::remove_volume(*volume); !removed) {
        fail(t::kStepVolume, fill(t::kVolumeRemoveFailed, {{"volume", *volume}, {"error", removed.error()}}));
      } else {
        changed(t::kStepVolume, fill(t::kRemovedVolume, {{"volume", *volume}}));
      }
    }
    if (config_there) {
      // A link is removed, never what it points to.
      fs::remove_all(*config, ec);
      if (ec) {
        fail(t::kStepConfigFolder,
             fill(t::kConfigRemoveFailed, {{"path", platform::path_text(*config)}, {"error", ec.message()}}));
      } else {
        changed(t::kStepConfigFolder, fill(t::kRemovedConfig, {{"path", platform::path_text(*config)}}));
      }
    }
  } else {
    // Filled in on this branch only; after a purge both fields stay empty, whatever the outcome.
    out.kept_volume = volume;
    if (config_there) out.kept_config_folder = platform::path_text(*config);
    if (volume) observer.line(fill(t::kKeptVolume, {{"volume", *volume}}));
    if (config_there) observer.line(fill(t::kKeptConfig, {{"path", platform::path_text(*config)}}));
    if (volume || config_there) observer.line(t::kPurgeHint);
  }

  if (any_failed) {
    observer.error(fill(t::kUninstallFailed, {{"step", first_failure}}));
    return out;
  }
  // Finding nothing to remove is a success too, so a repeated run succeeds.
  observer.line(any_change ? t::kUninstalled : t::kNothingToUninstall);
  out.succeeded = true;
  return out;
}

}  // namespace corvanti::lifecycle
