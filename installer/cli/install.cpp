#include "install.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>

#include "app/commands.hpp"
#include "commands/clients.hpp"
#include "commands/clients_texts.hpp"
#include "commands/container_texts.hpp"
#include "commands/registrations.hpp"
#include "core/format.hpp"
#include "core/json.hpp"
#include "texts.hpp"

namespace corvanti::cli {
namespace {

namespace t = text;

}  // namespace

std::expected<InstallOptions, std::string> clients_option(std::string_view verb, std::string_view value) {
  InstallOptions options;
  if (value == "all") return options;
  options.clients = InstallOptions::Clients::None;
  if (value == "none") return options;
  options.clients = InstallOptions::Clients::Listed;
  for (std::size_t start = 0;;) {
    const std::size_t comma = value.find(',', start);
    const std::string_view id = value.substr(start, comma == std::string_view::npos ? comma : comma - start);
    if (id.empty()) return std::unexpected(fill(t::kBadClients, {{"verb", verb}, {"value", value}}));
    if (!clients::find_client(id)) {
      return std::unexpected(
          fill(msg::clients::kUnknownClient, {{"client_id", id}, {"ids", clients::catalogue_ids()}}));
    }
    if (std::ranges::find(options.ids, id) == options.ids.end()) options.ids.emplace_back(id);
    if (comma == std::string_view::npos) return options;
    start = comma + 1;
  }
}

namespace {

// A member of an answer as text; empty when absent or not text.
std::string text_of(const Json& value, const char* key) {
  if (!value.is_object() || !value.contains(key) || !value[key].is_string()) return {};
  return value[key].get<std::string>();
}

bool flag_of(const Json& value, const char* key) {
  return value.is_object() && value.contains(key) && value[key] == true;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// One run of the installation: each step prints what it does and answers
// whether the run may go on.
class Installation {
 public:
  Installation(const InstallOptions& options, Terminal& terminal, Report* report)
      : options_(options),
        terminal_(terminal),
        report_(report),
        log_(terminal, platform::system_clock(), true),
        table_(build_command_table({.log = &log_, .clock = &platform::system_clock()})) {}

  int run() {
    if (!prerequisites()) return failed_at(t::kStepPrereqs);
    const std::optional<std::string> id = machine_identity();
    if (!id) return failed_at(t::kStepMachineId);
    if (!pull()) return failed_at(t::kStepPull);
    if (!start(*id)) return failed_at(t::kStepStart);
    // As in the wizard, a server that is not healthy yet is still registered
    // with the clients and its status shown; the run then fails at the health
    // step, the first that went wrong.
    const bool healthy = health();
    const Registration registration = register_clients();
    const bool running = status(*id);
    if (!healthy) return failed_at(t::kStepHealth);
    if (!running) return failed_at(t::kStepStatus);
    if (registration.failed > 0) {
      terminal_.error(fill(t::kClientsFailed, {{"failed", std::to_string(registration.failed)},
                                               {"total", std::to_string(registration.total)}}));
      return kExitClientsFailed;
    }
    terminal_.line(t::kComplete);
    return kExitOk;
  }

 private:
  struct Registration {
    std::size_t total = 0, failed = 0;
  };

  // Runs one command through the table: its result, or nothing once its
  // error text is shown.
  std::optional<Json> call(std::string_view name, const Json& arguments = Json::object()) {
    const Answer answer = table_.call(name, arguments);
    if (answer.kind == Answer::Kind::Success) return Json::parse(answer.text);
    terminal_.error(fill(t::kError, {{"error", answer.text}}));
    return std::nullopt;
  }

  int failed_at(std::string_view step) {
    terminal_.error(fill(t::kFailedAt, {{"step", step}}));
    return kExitFailed;
  }

  // A step for --json: its outcome, and what it changed.
  void record(std::string_view step, bool passed, std::string_view message, std::string_view change = {}) {
    if (!report_) return;
    report_->step(step, !passed ? "failed" : change.empty() ? "ok" : "changed", message);
    if (passed && !change.empty()) report_->change(change);
  }

  static std::string_view mark(bool passed) { return passed ? t::kPassed : t::kFailed; }

  bool prerequisites() {
    terminal_.line(t::kChecking);
    const std::optional<Json> records = call("check_all_prereqs");
    if (!records) return false;
    bool all_passed = true;
    for (const Json& record : *records) {
      const bool passed = flag_of(record, "passed");
      this->record(text_of(record, "name"), passed, text_of(record, "message"));
      terminal_.line(
          fill(t::kCheckLine,
               {{"mark", mark(passed)}, {"name", text_of(record, "name")}, {"message", text_of(record, "message")}}));
      all_passed = all_passed && passed;
    }
    for (const Json& record : *records) {
      if (flag_of(record, "passed")) continue;
      terminal_.error(
          fill(t::kCheckFailed, {{"name", text_of(record, "name")}, {"message", text_of(record, "message")}}));
      if (const std::string details = text_of(record, "details"); !details.empty()) terminal_.error(details);
    }
    return all_passed;
  }

  std::optional<std::string> machine_identity() {
    terminal_.line(t::kGenerating);
    const std::optional<Json> identity = call("generate_machine_id");
    if (!identity) return std::nullopt;
    std::string id = text_of(*identity, "machine_id");
    const std::string shown =
        fill(flag_of(*identity, "is_new") ? t::kNewId : t::kExistingId, {{"id8", id.substr(0, 8)}});
    terminal_.line(shown);
    record(t::kStepMachineId, true, shown, flag_of(*identity, "is_new") ? shown : "");
    terminal_.line(fill(t::kConfigPath, {{"path", text_of(*identity, "config_path")}}));
    return id;
  }

  // The pull's lines reach the terminal through the log as they come.
  bool pull() {
    terminal_.line(t::kPulling);
    if (!call("pull_corvanti_image")) return false;
    terminal_.line(t::kPulled);
    record(t::kStepPull, true, t::kPulled);
    return true;
  }

  bool start(const std::string& id) {
    terminal_.line(t::kStarting);
    const std::optional<Json> summary = call("create_and_start_container", Json{{"machineId", id}});
    if (!summary) return false;
    const std::string shown = summary->is_string() ? summary->get<std::string>() : summary->dump();
    terminal_.line(shown);
    record(t::kStepStart, true, shown, shown == msg::container::kAlreadyRunning ? "" : shown);
    return true;
  }

  // The countdown reaches the terminal through the log's passing states.
  bool health() {
    terminal_.line(t::kWaiting);
    const std::optional<Json> check = call("check_container_health");
    if (!check) return false;
    const bool passed = flag_of(*check, "passed");
    const std::string message = text_of(*check, "message"), details = text_of(*check, "details");
    record(t::kStepHealth, passed, message);
    if (passed) {
      terminal_.line(fill(t::kHealthPassed, {{"message", message}}));
      if (!details.empty()) terminal_.line(details);
    } else {
      terminal_.error(fill(t::kHealthFailed, {{"message", message}}));
      if (!details.empty()) terminal_.error(details);
    }
    return passed;
  }

  Registration register_clients() {
    if (options_.clients == InstallOptions::Clients::None) {
      terminal_.line(t::kClientsSkipped);
      return {};
    }
    std::vector<std::string> ids = options_.ids;
    if (options_.clients == InstallOptions::Clients::Installed) {
      terminal_.line(t::kDetecting);
      const std::optional<Json> detected = call("detect_mcp_clients");
      if (!detected) return {1, 1};
      for (const Json& client : *detected) {
        if (flag_of(client, "installed")) ids.push_back(text_of(client, "id"));
      }
      if (ids.empty()) {
        terminal_.line(t::kNoClients);
        return {};
      }
    }
    if (report_) {
      // What is already as the installer writes it is not a change.
      for (const auto& entry : clients::inspect_entries(platform::current_folders())) {
        if (entry.state == clients::EntryState::Written) already_written_.insert(entry.client_id);
      }
    }
    terminal_.line(fill(t::kRegistering, {{"ids", joined(ids)}}));
    const std::optional<Json> results = call("configure_all_clients", Json{{"clientIds", ids}});
    if (!results) return {ids.size(), ids.size()};
    Registration registration{ids.size(), 0};
    for (const Json& result : *results) {
      const bool success = flag_of(result, "success");
      registration.failed += !success;
      record(t::kStepClients, success, text_of(result, "message"),
             success && !already_written_.contains(text_of(result, "client_id")) ? text_of(result, "message") : "");
      terminal_.line(fill(t::kClientLine, {{"mark", mark(success)}, {"message", text_of(result, "message")}}));
    }
    return registration;
  }

  bool status(const std::string& id) {
    const std::optional<Json> state = call("get_container_status");
    if (!state) return false;
    // Running when either of Docker's two fields says so.
    const std::string docker_status = text_of(*state, "Status");
    const bool running = flag_of(*state, "Running") || docker_status == "running";
    std::string shown(running ? t::kRunning : t::kStopped);
    if (!running && !docker_status.empty() && docker_status != t::kStopped) {
      shown = fill(t::kStoppedAs, {{"state", docker_status}});
    }
    terminal_.line(fill(t::kStatus, {{"status", shown}}));
    terminal_.line(t::kDashboard);
    terminal_.line(fill(t::kMachineId, {{"id", id}}));
    if (state->is_object() && state->contains("Mounts") && (*state)["Mounts"].is_array()) {
      for (const Json& mount : (*state)["Mounts"]) {
        if (text_of(mount, "Destination") == "/data" && !text_of(mount, "Name").empty()) {
          terminal_.line(fill(t::kDataVolume, {{"volume", text_of(mount, "Name")}}));
          break;
        }
      }
    }
    if (!running) terminal_.error(t::kNotRunning);
    return running;
  }

  const InstallOptions& options_;
  Terminal& terminal_;
  Report* report_;
  // Clients whose entry was already as the installer writes it before the run.
  std::set<std::string> already_written_;
  TerminalLog log_;
  CommandTable table_;
};

}  // namespace

std::expected<InstallOptions, std::string> parse_install_options(std::span<const std::string_view> args) {
  std::optional<std::string_view> clients;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto value = clients_flag(args, i);
    if (!value) return std::unexpected(fill(t::kUnknownOption, {{"verb", "install"}, {"option", args[i]}}));
    if (clients) return std::unexpected(fill(t::kClientsTwice, {{"verb", "install"}}));
    clients = *value;
  }
  return clients ? clients_option("install", *clients) : InstallOptions{};
}

std::optional<std::string_view> clients_flag(std::span<const std::string_view> args, std::size_t& i) {
  constexpr std::string_view kFlag = "--clients";
  if (args[i] == kFlag) return i + 1 < args.size() ? args[++i] : "";
  if (args[i].starts_with(kFlag) && args[i].substr(kFlag.size()).starts_with('=')) {
    return args[i].substr(kFlag.size() + 1);
  }
  return std::nullopt;
}

int install(const InstallOptions& options, Terminal& terminal, Report* report) {
  return Installation(options, terminal, report).run();
}

}  // namespace corvanti::cli
