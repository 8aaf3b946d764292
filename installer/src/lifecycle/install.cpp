/*
 * Carries out an installation as a fixed chain of steps, handing what one learns to the next. The
 * machine id found or made early on is passed to the container start and shown again in the
 * closing status, so identity has to come before both. A failure up to the container start ends
 * the run at once; from the health wait onward the run goes on to its end and only then picks its
 * result. The steps share the caller's observer, log and clock by reference.
 */
#include "lifecycle/install.hpp"

#include <cstddef>
#include <optional>
#include <set>

#include "commands/clients.hpp"
#include "commands/container.hpp"
#include "commands/machine.hpp"
#include "commands/prereqs.hpp"
#include "commands/registrations.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "lifecycle/texts.hpp"

namespace corvanti::lifecycle {
namespace {

namespace t = text;

std::string_view mark(bool passed) { return passed ? t::kPassed : t::kFailed; }

// One run of the installation: each step shows what it does and answers
// whether the run may go on.
class Installation {
 public:
  Installation(const ClientChoice& choice, const platform::Folders& folders, Observer& observer, LogSink& log,
               platform::Clock& clock)
      : choice_(choice), folders_(folders), observer_(observer), log_(log), clock_(clock) {}

  InstallResult run() {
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
    // Health is judged before status, so a server that is neither healthy nor running is named as
    // failing at the health step. Client failures come last and decide the result only when the
    // server is well.
    if (!healthy) return failed_at(t::kStepHealth);
    if (!running) return failed_at(t::kStepStatus);
    if (registration.failed > 0) {
      observer_.error(fill(t::kClientsFailed, {{"failed", std::to_string(registration.failed)},
                                               {"total", std::to_string(registration.total)}}));
      return InstallResult::ClientsFailed;
    }
    observer_.line(t::kComplete);
    return InstallResult::Complete;
  }

 private:
  struct Registration {
    std::size_t total = 0, failed = 0;
  };

  bool failed(std::string_view error) {
    observer_.error(fill(t::kError, {{"error", error}}));
    return false;
  }

  InstallResult failed_at(std::string_view step) {
    observer_.error(fill(t::kFailedAt, {{"step", step}}));
    return InstallResult::Failed;
  }

  // A step's outcome, and what it changed when `change` is not empty.
  void record(std::string_view step, bool passed, std::string_view message, std::string_view change = {}) {
    // A failure wins over a change: with `passed` false the outcome is Failed whatever `change`
    // holds, and no change is reported. Passed with an empty `change` gives Ok, with any text
    // Changed.
    observer_.step(step, !passed ? Outcome::Failed : change.empty() ? Outcome::Ok : Outcome::Changed, message);
    if (passed && !change.empty()) observer_.change(change);
  }

  bool prerequisites() {
    observer_.line(t::kChecking);
    const std::vector<PrereqCheck> checks = prereqs::check_all_prereqs(folders_);
    bool all_passed = true;
    for (const PrereqCheck& check : checks) {
      record(check.name, check.passed, check.message);
      observer_.line(
          fill(t::kCheckLine, {{"mark", mark(check.passed)}, {"name", check.name}, {"message", check.message}}));
      all_passed = all_passed && check.passed;
    }
    // A second pass puts the errors after the complete list. Details may be present but empty,
    // which would print a blank error line.
    for (const PrereqCheck& check : checks) {
      if (check.passed) continue;
      observer_.error(fill(t::kCheckFailed, {{"name", check.name}, {"message", check.message}}));
      if (check.details && !check.details->empty()) observer_.error(*check.details);
    }
    return all_passed;
  }

  std::optional<std::string> machine_identity() {
    observer_.line(t::kGenerating);
    const auto identity = machine::generate_machine_id(folders_, log_);
    if (!identity) {
      failed(identity.error());
      return std::nullopt;
    }
    // The view avoids copying the id, and substr from position 0 cannot throw: an id shorter than
    // eight characters is simply shown whole.
    const std::string shown = fill(identity->is_new ? t::kNewId : t::kExistingId,
                                   {{"id8", std::string_view(identity->machine_id).substr(0, 8)}});
    observer_.line(shown);
    // Only a newly made id counts as a change; one found again leaves the step at Ok.
    record(t::kStepMachineId, true, shown, identity->is_new ? shown : "");
    observer_.line(fill(t::kConfigPath, {{"path", identity->config_path}}));
    return identity->machine_id;
  }

  // The pull's lines reach the log as they come.
  bool pull() {
    observer_.line(t::kPulling);
    if (const auto pulled = container::pull_image(log_); !pulled) return failed(pulled.error());
    observer_.line(t::kPulled);
    record(t::kStepPull, true, t::kPulled);
    return true;
  }

  bool start(const std::string& id) {
    observer_.line(t::kStarting);
    const auto started = container::start_server(id, folders_, log_);
    if (!started) return failed(started.error());
    observer_.line(started->message);
    // AlreadyRunning is the one kind treated as no change; the others give their message both as
    // the step's text and as the change.
    record(t::kStepStart, true, started->message,
           started->kind == container::Start::Kind::AlreadyRunning ? "" : started->message);
    return true;
  }

  // The countdown reaches the log's passing states.
  bool health() {
    observer_.line(t::kWaiting);
    const PrereqCheck check = container::check_health(clock_, log_);
    const std::string details = check.details.value_or("");
    record(t::kStepHealth, check.passed, check.message);
    if (check.passed) {
      observer_.line(fill(t::kHealthPassed, {{"message", check.message}}));
      if (!details.empty()) observer_.line(details);
    } else {
      observer_.error(fill(t::kHealthFailed, {{"message", check.message}}));
      if (!details.empty()) observer_.error(details);
    }
    return check.passed;
  }

  Registration register_clients() {
    // Both early answers of this method leave `failed` at 0, so choosing no client, or finding
    // none, still lets the run end as Complete.
    if (choice_.clients == ClientChoice::Clients::None) {
      observer_.line(t::kClientsSkipped);
      return {};
    }
    std::vector<std::string> ids = choice_.ids;
    if (choice_.clients == ClientChoice::Clients::Installed) {
      observer_.line(t::kDetecting);
      for (const auto& client : clients::detect_mcp_clients(folders_)) {
        if (client.installed) ids.push_back(client.id);
      }
      if (ids.empty()) {
        observer_.line(t::kNoClients);
        return {};
      }
    }
    // What is already as the installer writes it is not a change.
    std::set<std::string> already_written;
    // This must be read before configure_all_clients runs; afterwards the entries it has just
    // written would be found as Written too, and real changes would be recorded as Ok.
    for (const auto& entry : clients::inspect_entries(folders_)) {
      if (entry.state == clients::EntryState::Written) already_written.insert(entry.client_id);
    }
    observer_.line(fill(t::kRegistering, {{"ids", join(ids, ", ")}}));
    Registration registration{ids.size(), 0};
    for (const auto& result : clients::configure_all_clients(ids, folders_)) {
      // The bool adds 1 for each failure. With three ids, one already Written, one newly written
      // and one failing, the steps are Ok, Changed and Failed, and the count comes to 1 of 3.
      registration.failed += !result.success;
      record(t::kStepClients, result.success, result.message,
             result.success && !already_written.contains(result.client_id) ? result.message : "");
      observer_.line(fill(t::kClientLine, {{"mark", mark(result.success)}, {"message", result.message}}));
    }
    return registration;
  }

  bool status(const std::string& id) {
    // Two different absences: no state at all means that asking for it failed, while a state whose
    // container does not exist carries its own explanation in `absence`.
    const auto state = container::state();
    if (!state) return failed(state.error());
    if (!state->exists()) return failed(state->absence);
    const bool running = state->running();
    std::string shown(running ? t::kRunning : t::kStopped);
    // Docker's own word, when it says more than "stopped".
    if (!running && !state->status.empty() && state->status != "stopped") {
      // A status of "exited" is shown as "stopped (exited)"; an empty one, or "stopped" itself,
      // would only give empty or repeating brackets.
      shown = fill(t::kStoppedAs, {{"state", state->status}});
    }
    observer_.line(fill(t::kStatus, {{"status", shown}}));
    observer_.line(t::kDashboard);
    observer_.line(fill(t::kMachineId, {{"id", id}}));
    if (state->data_volume) observer_.line(fill(t::kDataVolume, {{"volume", *state->data_volume}}));
    if (!running) observer_.error(t::kNotRunning);
    return running;
  }

  const ClientChoice& choice_;
  const platform::Folders& folders_;
  Observer& observer_;
  LogSink& log_;
  platform::Clock& clock_;
};

}  // namespace

InstallResult install(const ClientChoice& choice, const platform::Folders& folders, Observer& observer, LogSink& log,
                      platform::Clock& clock) {
  return Installation(choice, folders, observer, log, clock).run();
}

}  // namespace corvanti::lifecycle
