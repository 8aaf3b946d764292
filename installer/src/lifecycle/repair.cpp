/*
 * Turns findings into a plan and carries out only what the plan holds. The server comes first, and
 * a failure there ends the run with the client entries still as they were; among the clients, by
 * contrast, one failure does not keep the others from being tried. Planning changes nothing, so a
 * plan can be looked at before it is run.
 */
#include "lifecycle/repair.hpp"

#include "commands/clients.hpp"
#include "commands/container.hpp"
#include "commands/machine.hpp"
#include "core/format.hpp"
#include "lifecycle/texts.hpp"

namespace corvanti::lifecycle {

namespace t = text;

RepairPlan plan_repair(const Findings& f, const ClientChoice& choice) {
  RepairPlan plan;
  plan.server = !f.server_well();
  // A running server on the right image and port that is merely unhealthy gives `server` true and
  // `start` false: it is waited for, not started again.
  plan.start = plan.server && (!f.exists() || !f.running() || f.replace());
  // With the default choice, the final `true` leaves out clients that are not installed, so no
  // entry is written for them.
  for (const auto* c : chosen(f.clients, choice, true)) {
    if (c->state != clients::EntryState::Written) plan.clients.push_back(*c);  // unreadable too: reported
  }
  return plan;
}

bool repair(const Findings& f, const RepairPlan& plan, const platform::Folders& folders, Observer& observer,
            LogSink& log, platform::Clock& clock) {
  if (plan.nothing()) {
    observer.line(t::kNothingToRepair);
    observer.step(t::kStepContainer, Outcome::Ok, t::kNothingToRepair);
    return true;
  }
  observer.line(fill(t::kRepairing, {{"problems", f.problems()}}));
  const auto failed = [&](std::string_view step, std::string_view error) {
    observer.error(fill(t::kError, {{"error", error}}));
    observer.error(fill(t::kRepairFailed, {{"step", step}}));
    observer.step(step, Outcome::Failed, error);
    return false;
  };
  const auto changed = [&](std::string_view step, std::string_view what) {
    observer.line(what);
    observer.step(step, Outcome::Changed, what);
    observer.change(what);
  };

  if (plan.server) {
    // The same path as an installation: the id the data volume holds, the
    // container started, or replaced on the volume it had.
    const auto identity = machine::generate_machine_id(folders, log);
    if (!identity) return failed(t::kStepMachineId, identity.error());
    if (plan.start) {
      observer.line(t::kStarting);
      const auto started = container::start_server(identity->machine_id, folders, log);
      if (!started) return failed(t::kStepStart, started.error());
      changed(t::kStepStart, started->message);
    }
    observer.line(t::kWaiting);
    const PrereqCheck health = container::check_health(clock, log);
    if (!health.passed) return failed(t::kStepHealth, health.message);
    observer.line(fill(t::kHealthPassed, {{"message", health.message}}));
    observer.step(t::kStepHealth, Outcome::Ok, health.message);
  }

  std::size_t client_failures = 0;
  for (const auto& c : plan.clients) {
    // Skipped before configure_client is called, so the file is not rewritten, yet counted, so the
    // repair as a whole still answers false.
    if (!c.error.empty()) {
      // A file that cannot be read or parsed is the user's to mend.
      observer.error(fill(t::kClientUntouched, {{"name", c.name}, {"error", c.error}}));
      observer.step(t::kStepClients, Outcome::Failed, c.error);
      ++client_failures;
      continue;
    }
    const auto result = clients::configure_client(c.client_id, folders);
    // Two ways to fail: no result at all, whose text is in error(), or a result that says it did
    // not succeed and carries its own message.
    const bool ok = result && result->success;
    const std::string message = result ? result->message : result.error();
    const std::string line = fill(t::kClientLine, {{"mark", ok ? t::kPassed : t::kFailed}, {"message", message}});
    if (ok) {
      changed(t::kStepClients, line);
    } else {
      observer.line(line);
      observer.step(t::kStepClients, Outcome::Failed, message);
      ++client_failures;
    }
  }
  if (client_failures > 0) {
    observer.error(fill(t::kRepairFailed, {{"step", t::kStepClients}}));
    return false;
  }
  observer.line(t::kRepaired);
  return true;
}

}  // namespace corvanti::lifecycle
