#include "upkeep.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "commands/clients.hpp"
#include "commands/container.hpp"
#include "commands/machine.hpp"
#include "commands/prereqs.hpp"
#include "commands/registrations.hpp"
#include "commands/runner.hpp"
#include "commands/volume.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "texts.hpp"

namespace corvanti::cli {
namespace {

namespace t = text;
namespace fs = std::filesystem;

// A step's line in the human output and its record for --json.
struct Steps {
  Terminal& terminal;
  Report* report;
  std::size_t changes = 0;
  std::string first_failure;  // the name of the first step that failed

  void record(std::string_view name, std::string_view outcome, std::string_view message) {
    if (outcome == "failed" && first_failure.empty()) first_failure = name;
    if (report) report->step(name, outcome, message);
  }
  // A line that says what changed, on the terminal and in the report.
  void changed(std::string_view name, std::string_view what) {
    terminal.line(what);
    record(name, "changed", what);
    ++changes;
    if (report) report->change(what);
  }
};

// Progress that nobody needs to see (the comparison's image pull).
class Quiet final : public LogSink {
 public:
  void note(std::string_view) override {}
};

// What `status` looks at: the server container and the clients' entries.
struct Findings {
  std::vector<PrereqCheck> prereqs;
  bool exists = false, running = false, healthy = false;
  std::optional<bool> outdated;
  std::optional<bool> beyond_loopback;  // the port published on other addresses than loopback
  std::string image_reason;             // why `outdated` is unknown
  std::string docker_status, started_at;
  std::optional<std::string> volume, machine_id;
  std::vector<clients::EntryInspection> clients;

  std::size_t clients_wanting() const {
    return std::ranges::count_if(clients, [](const auto& c) { return wants_registration(c); });
  }
  static bool wants_registration(const clients::EntryInspection& c) {
    return c.installed && c.state != clients::EntryState::Written;
  }
  bool server_well() const { return exists && running && healthy && outdated != true && beyond_loopback != true; }
  // An existing container that must be made again rather than started.
  bool replace() const { return outdated == true || beyond_loopback == true; }
  bool prereqs_passed() const {
    return std::ranges::all_of(prereqs, [](const auto& p) { return p.passed; });
  }
  bool all_well() const { return prereqs_passed() && server_well() && clients_wanting() == 0; }

  std::string problems() const {
    std::vector<std::string> out;
    if (!prereqs_passed()) out.emplace_back(t::kProblemPrereqs);
    if (!exists) {
      out.emplace_back(t::kProblemNoContainer);
    } else {
      if (!running) out.emplace_back(t::kProblemStopped);
      if (running && !healthy) out.emplace_back(t::kProblemUnhealthy);
      if (outdated == true) out.emplace_back(t::kProblemOutdated);
      if (beyond_loopback == true) out.emplace_back(t::kProblemBeyondLoopback);
    }
    const auto unreadable = static_cast<std::size_t>(
        std::ranges::count_if(clients, [](const auto& c) { return c.installed && !c.error.empty(); }));
    if (const std::size_t n = clients_wanting() - unreadable) {
      out.push_back(fill(t::kProblemClients, {{"count", std::to_string(n)}}));
    }
    if (unreadable) out.push_back(fill(t::kProblemUnreadable, {{"count", std::to_string(unreadable)}}));
    std::string joined;
    for (const auto& p : out) joined += (joined.empty() ? "" : "; ") + p;
    return joined;
  }
};

std::string text_member(const Json& value, const char* key) {
  return value.is_object() && value.contains(key) && value[key].is_string() ? value[key].get<std::string>() : "";
}

// Looks at everything, changing nothing but the local copy of the image
// (pulled to compare the container's image with the registry's newest).
Findings look(LogSink& quiet) {
  Findings f;
  f.prereqs = prereqs::check_all_prereqs(platform::current_folders());
  if (auto state = container::status()) {
    f.exists = true;
    f.running = state->is_object() && state->value("Running", false);
    f.docker_status = text_member(*state, "Status");
    f.started_at = text_member(*state, "StartedAt");
    if (state->contains("Mounts")) f.volume = container::data_volume_of((*state)["Mounts"]);
    f.beyond_loopback = container::published_beyond_loopback();
    f.healthy = f.running && container::responds_healthy();
    if (!container::pull_image(quiet)) {
      f.image_reason = t::kImageNotPulled;
    } else {
      f.outdated = container::image_outdated();
      if (!f.outdated) f.image_reason = t::kImageNotCompared;
    }
  }
  if (f.volume) f.machine_id = machine::volume_machine_id(*f.volume);
  f.clients = clients::inspect_entries(platform::current_folders());
  return f;
}

std::string container_state(const Findings& f) {
  std::vector<std::string> parts;
  parts.push_back(f.running
                      ? std::string(t::kStateRunning)
                      : fill(t::kStateStopped, {{"status", f.docker_status.empty() ? "exited" : f.docker_status}}));
  if (f.running) parts.emplace_back(f.healthy ? t::kStateHealthy : t::kStateUnhealthy);
  parts.push_back(f.outdated ? std::string(*f.outdated ? t::kImageOutdated : t::kImageCurrent)
                             : fill(t::kImageUnknown, {{"reason", f.image_reason}}));
  parts.emplace_back(!f.beyond_loopback   ? t::kPortUnknown
                     : *f.beyond_loopback ? t::kPortBeyondLoopback
                                          : t::kPortLoopback);
  if (!f.started_at.empty()) parts.push_back(fill(t::kStartedAt, {{"time", f.started_at}}));
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

std::string client_line(const clients::EntryInspection& c) {
  if (!c.error.empty()) return fill(t::kClientUnreadable, {{"name", c.name}, {"error", c.error}});
  if (!c.installed && c.state == clients::EntryState::Missing) return fill(t::kClientAbsent, {{"name", c.name}});
  switch (c.state) {
    case clients::EntryState::Written: return fill(t::kClientWritten, {{"name", c.name}, {"path", c.config_path}});
    case clients::EntryState::Differs:
      return fill(t::kClientDiffers, {{"name", c.name},
                                      {"path", c.config_path},
                                      {"found", c.found ? c.found->dump() : ""},
                                      {"expected", c.expected ? c.expected->dump() : ""}});
    default: return fill(t::kClientMissing, {{"name", c.name}, {"path", c.config_path}});
  }
}

std::string_view state_name(const clients::EntryInspection& c) {
  if (!c.error.empty()) return "unreadable";
  switch (c.state) {
    case clients::EntryState::Written: return "written";
    case clients::EntryState::Differs: return "differs";
    default: return "missing";
  }
}

// Prints the findings and puts them into the report.
void show(const Findings& f, Steps& steps) {
  Terminal& out = steps.terminal;
  out.line(t::kPrereqsTitle);
  for (const auto& p : f.prereqs) {
    out.line(
        fill(t::kCheckLine, {{"mark", p.passed ? t::kPassed : t::kFailed}, {"name", p.name}, {"message", p.message}}));
    steps.record(p.name, p.passed ? "ok" : "drift", p.message);
  }
  const std::string container_text =
      f.exists ? fill(t::kContainerLine, {{"name", container::kName}, {"state", container_state(f)}})
               : fill(t::kNoContainer, {{"name", container::kName}});
  out.line(container_text);
  steps.record(t::kStepContainer, f.server_well() ? "ok" : "drift", container_text);
  out.line(f.volume ? fill(t::kDataVolume, {{"volume", *f.volume}}) : std::string(t::kNoDataVolume));
  out.line(f.machine_id ? fill(t::kMachineId, {{"id", *f.machine_id}}) : std::string(t::kNoMachineId));
  out.line(t::kClientsTitle);
  Json clients = Json::array();
  for (const auto& c : f.clients) {
    out.line(client_line(c));
    Json entry = {{"id", c.client_id},
                  {"name", c.name},
                  {"installed", c.installed},
                  {"config_path", c.config_path},
                  {"entry", state_name(c)}};
    if (c.found) entry["found"] = *c.found;
    if (c.expected && c.state == clients::EntryState::Differs) entry["expected"] = *c.expected;
    if (!c.error.empty()) entry["error"] = c.error;
    clients.push_back(std::move(entry));
  }
  steps.record(t::kStepClients, f.clients_wanting() ? "drift" : "ok",
               f.clients_wanting() ? fill(t::kProblemClients, {{"count", std::to_string(f.clients_wanting())}}) : "");
  if (steps.report) {
    Report& r = *steps.report;
    r["container"] = {{"name", container::kName},
                      {"exists", f.exists},
                      {"running", f.running},
                      {"healthy", f.healthy},
                      {"image", f.outdated ? (*f.outdated ? "outdated" : "current") : "unknown"},
                      {"published", f.beyond_loopback ? (*f.beyond_loopback ? "network" : "loopback") : "unknown"},
                      {"started_at", f.started_at},
                      {"status", f.docker_status}};
    r["volume"] = f.volume ? Json(*f.volume) : Json(nullptr);
    r["machine_id"] = f.machine_id ? Json(*f.machine_id) : Json(nullptr);
    r["clients"] = std::move(clients);
  }
}

// The clients `--clients` names; `installed_only`: the default is the installed ones.
std::vector<const clients::EntryInspection*> chosen(const Findings& f, const UpkeepOptions& o, bool installed_only) {
  std::vector<const clients::EntryInspection*> out;
  for (const auto& c : f.clients) {
    const bool named = std::ranges::find(o.clients.ids, c.client_id) != o.clients.ids.end();
    switch (o.clients.clients) {
      case InstallOptions::Clients::None: break;
      case InstallOptions::Clients::Listed:
        if (named) out.push_back(&c);
        break;
      case InstallOptions::Clients::Installed:
        if (c.installed || !installed_only) out.push_back(&c);
        break;
    }
  }
  return out;
}

}  // namespace

std::expected<UpkeepOptions, std::string> parse_upkeep_options(std::string_view verb,
                                                               std::span<const std::string_view> args) {
  UpkeepOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (verb != "status") {
      if (const auto value = clients_flag(args, i)) {
        if (o.clients_given) return std::unexpected(fill(t::kClientsTwice, {{"verb", verb}}));
        auto parsed = clients_option(verb, *value);
        if (!parsed) return std::unexpected(parsed.error());
        o.clients = std::move(*parsed);
        o.clients_given = true;
        continue;
      }
    }
    if (verb == "uninstall" && (arg == "--purge" || arg == "--yes")) {
      (arg == "--purge" ? o.purge : o.yes) = true;
      continue;
    }
    return std::unexpected(fill(t::kUnknownOption, {{"verb", verb}, {"option", arg}}));
  }
  if (o.purge && !o.yes) return std::unexpected(std::string(t::kPurgeNeedsYes));
  return o;
}

int status(Terminal& terminal, Report* report) {
  Quiet quiet;
  const Findings f = look(quiet);
  Steps steps{terminal, report};
  terminal.line(t::kStatusTitle);
  show(f, steps);
  if (f.all_well()) {
    terminal.line(t::kAllWell);
    return kExitOk;
  }
  terminal.line(fill(t::kDriftFound, {{"problems", f.problems()}}));
  return kExitDrift;
}

int repair(const UpkeepOptions& options, Terminal& terminal, Report* report) {
  Quiet quiet;
  TerminalLog log(terminal, platform::system_clock(), true);
  Steps steps{terminal, report};
  const Findings f = look(quiet);
  const auto wanting = [&] {
    std::vector<const clients::EntryInspection*> out;
    for (const auto* c : chosen(f, options, true)) {
      if (c->state != clients::EntryState::Written) out.push_back(c);  // Unreadable too: reported
    }
    return out;
  }();
  if (f.server_well() && wanting.empty()) {
    terminal.line(t::kNothingToRepair);
    steps.record(t::kStepContainer, "ok", t::kNothingToRepair);
    return kExitOk;
  }
  terminal.line(fill(t::kRepairing, {{"problems", f.problems()}}));
  const auto failed = [&](std::string_view step, std::string_view error) {
    terminal.error(fill(t::kError, {{"error", error}}));
    terminal.error(fill(t::kRepairFailed, {{"step", step}}));
    steps.record(step, "failed", error);
    return kExitFailed;
  };

  if (!f.server_well()) {
    // The same path as an installation: the id the data volume holds, the
    // container started, or replaced on the volume it had when outdated or
    // published beyond loopback.
    const auto folders = platform::current_folders();
    const auto identity = machine::generate_machine_id(folders, log);
    if (!identity) return failed(t::kStepMachineId, identity.error());
    if (!f.exists || !f.running || f.replace()) {
      terminal.line(t::kStarting);
      const auto started = container::create_and_start(identity->machine_id, folders, log);
      if (!started) return failed(t::kStepStart, started.error());
      steps.changed(t::kStepStart, *started);
    }
    terminal.line(t::kWaiting);
    const PrereqCheck health = container::check_health(platform::system_clock(), log);
    if (!health.passed) return failed(t::kStepHealth, health.message);
    terminal.line(fill(t::kHealthPassed, {{"message", health.message}}));
    steps.record(t::kStepHealth, "ok", health.message);
  }

  std::size_t client_failures = 0;
  for (const auto* c : wanting) {
    if (!c->error.empty()) {
      // A file that cannot be read or parsed is the user's to mend.
      terminal.error(fill(t::kClientUntouched, {{"name", c->name}, {"error", c->error}}));
      steps.record(t::kStepClients, "failed", c->error);
      ++client_failures;
      continue;
    }
    const auto result = clients::configure_client(c->client_id, platform::current_folders());
    const bool ok = result && result->success;
    const std::string message = result ? result->message : result.error();
    const std::string line = fill(t::kClientLine, {{"mark", ok ? t::kPassed : t::kFailed}, {"message", message}});
    if (ok) {
      steps.changed(t::kStepClients, line);
    } else {
      terminal.line(line);
      steps.record(t::kStepClients, "failed", message);
      ++client_failures;
    }
  }
  if (client_failures > 0) {
    terminal.error(fill(t::kRepairFailed, {{"step", t::kStepClients}}));
    return kExitFailed;
  }
  terminal.line(t::kRepaired);
  return kExitOk;
}

int uninstall(const UpkeepOptions& options, Terminal& terminal, Report* report) {
  Steps steps{terminal, report};
  const auto folders = platform::current_folders();
  const auto fail = [&](std::string_view step, std::string_view error) {
    terminal.error(fill(t::kError, {{"error", error}}));
    steps.record(step, "failed", error);
  };

  // The container, never its volumes; the volume it used is named at the end.
  std::optional<std::string> volume;
  if (container::status()) {
    if (const auto list = container::mounts()) volume = container::data_volume_of(*list);
    terminal.line(fill(t::kRemovingContainer, {{"name", container::kName}}));
    if (auto removed = container::remove(); !removed) {
      fail(t::kStepContainer, removed.error());
    } else {
      steps.changed(t::kStepContainer, fill(t::kRemovedContainer, {{"name", container::kName}}));
    }
  }

  // The corvanti entry from every chosen client file that has one.
  Findings listed;
  listed.clients = clients::inspect_entries(folders);
  for (const auto* c : chosen(listed, options, false)) {
    const auto client = clients::find_client(c->client_id);
    const auto path = client ? client->config_path(folders) : std::nullopt;
    if (!client || !path) continue;
    const auto removed = clients::remove_entry(*client, *path);
    if (!removed) {
      fail(t::kStepClients, removed.error());
    } else if (*removed == clients::Removal::Removed) {
      steps.changed(t::kStepClients, fill(t::kRemovedEntry, {{"name", c->name}, {"path", platform::path_text(*path)}}));
    }
  }

  if (!volume) volume = volume::find_data_volume();
  const auto config = machine::config_folder(folders);
  std::error_code ec;
  const bool config_there = config && fs::exists(fs::symlink_status(*config, ec));
  if (options.purge) {
    if (volume) {
      auto run = run_program("docker", {"volume", "rm", *volume});
      if (!run || !run->succeeded()) {
        fail(t::kStepVolume, fill(t::kVolumeRemoveFailed,
                                  {{"volume", *volume}, {"error", run ? trim(run->stderr_text) : run.error()}}));
      } else {
        steps.changed(t::kStepVolume, fill(t::kRemovedVolume, {{"volume", *volume}}));
      }
    }
    if (config_there) {
      // A link is removed, never what it points to.
      fs::remove_all(*config, ec);
      if (ec) {
        fail(t::kStepConfigFolder,
             fill(t::kConfigRemoveFailed, {{"path", platform::path_text(*config)}, {"error", ec.message()}}));
      } else {
        steps.changed(t::kStepConfigFolder, fill(t::kRemovedConfig, {{"path", platform::path_text(*config)}}));
      }
    }
  } else if (volume || config_there) {
    if (volume) terminal.line(fill(t::kKeptVolume, {{"volume", *volume}}));
    if (config_there) terminal.line(fill(t::kKeptConfig, {{"path", platform::path_text(*config)}}));
    terminal.line(t::kPurgeHint);
  }
  if (report) {
    (*report)["kept"] = {
        {"volume", !options.purge && volume ? Json(*volume) : Json(nullptr)},
        {"config_folder", !options.purge && config_there ? Json(platform::path_text(*config)) : Json(nullptr)}};
  }

  if (!steps.first_failure.empty()) {
    terminal.error(fill(t::kUninstallFailed, {{"step", steps.first_failure}}));
    return kExitFailed;
  }
  terminal.line(steps.changes > 0 ? t::kUninstalled : t::kNothingToUninstall);
  return kExitOk;
}

}  // namespace corvanti::cli
