#include "upkeep.hpp"

#include "commands/container.hpp"
#include "core/format.hpp"
#include "lifecycle/findings.hpp"
#include "lifecycle/repair.hpp"
#include "lifecycle/uninstall.hpp"
#include "observer.hpp"
#include "texts.hpp"

namespace corvanti::cli {
namespace {

namespace t = text;

// Progress that nobody needs to see (the comparison's image pull).
class Quiet final : public LogSink {
 public:
  void note(std::string_view) override {}
};

// The findings' own members of the --json report.
void report_findings(const lifecycle::Findings& f, Report& r) {
  Json clients = Json::array();
  for (const auto& c : f.clients) {
    Json entry = {{"id", c.client_id},
                  {"name", c.name},
                  {"installed", c.installed},
                  {"config_path", c.config_path},
                  {"entry", lifecycle::entry_word(c)}};
    if (c.found) entry["found"] = *c.found;
    if (c.expected && c.state == clients::EntryState::Differs) entry["expected"] = *c.expected;
    if (!c.error.empty()) entry["error"] = c.error;
    clients.push_back(std::move(entry));
  }
  r["container"] = {{"name", container::kName},
                    {"exists", f.exists()},
                    {"running", f.running()},
                    {"healthy", f.healthy},
                    {"image", f.outdated ? (*f.outdated ? "outdated" : "current") : "unknown"},
                    {"published", f.beyond_loopback ? (*f.beyond_loopback ? "network" : "loopback") : "unknown"},
                    {"started_at", f.container.started_at},
                    {"status", f.container.status}};
  r["volume"] = f.volume() ? Json(*f.volume()) : Json(nullptr);
  r["machine_id"] = f.machine_id ? Json(*f.machine_id) : Json(nullptr);
  r["clients"] = std::move(clients);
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
  const lifecycle::Findings f = lifecycle::look(platform::current_folders(), quiet);
  TerminalObserver observer(terminal, report);
  const bool well = lifecycle::show_status(f, observer);
  if (report) report_findings(f, *report);
  return well ? kExitOk : kExitDrift;
}

int repair(const UpkeepOptions& options, Terminal& terminal, Report* report) {
  Quiet quiet;
  TerminalLog log(terminal, platform::system_clock(), true);
  TerminalObserver observer(terminal, report);
  const auto folders = platform::current_folders();
  const lifecycle::Findings f = lifecycle::look(folders, quiet);
  const lifecycle::RepairPlan plan = lifecycle::plan_repair(f, options.clients);
  return lifecycle::repair(f, plan, folders, observer, log, platform::system_clock()) ? kExitOk : kExitFailed;
}

int uninstall(const UpkeepOptions& options, Terminal& terminal, Report* report) {
  TerminalObserver observer(terminal, report);
  const lifecycle::Uninstalled done =
      lifecycle::uninstall({options.clients, options.purge}, platform::current_folders(), observer);
  if (report) {
    (*report)["kept"] = {{"volume", done.kept_volume ? Json(*done.kept_volume) : Json(nullptr)},
                         {"config_folder", done.kept_config_folder ? Json(*done.kept_config_folder) : Json(nullptr)}};
  }
  return done.succeeded ? kExitOk : kExitFailed;
}

}  // namespace corvanti::cli
