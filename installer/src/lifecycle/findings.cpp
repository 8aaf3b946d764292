#include "lifecycle/findings.hpp"

#include <algorithm>

#include "commands/machine.hpp"
#include "commands/prereqs.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "lifecycle/texts.hpp"

namespace corvanti::lifecycle {
namespace {

namespace t = text;

std::string container_text(const Findings& f) {
  std::vector<std::string> parts;
  parts.push_back(
      f.running() ? std::string(t::kStateRunning)
                  : fill(t::kStateStopped, {{"status", f.container.status.empty() ? "exited" : f.container.status}}));
  if (f.running()) parts.emplace_back(f.healthy ? t::kStateHealthy : t::kStateUnhealthy);
  parts.push_back(f.outdated ? std::string(*f.outdated ? t::kImageOutdated : t::kImageCurrent)
                             : fill(t::kImageUnknown, {{"reason", f.image_reason}}));
  parts.emplace_back(!f.beyond_loopback   ? t::kPortUnknown
                     : *f.beyond_loopback ? t::kPortBeyondLoopback
                                          : t::kPortLoopback);
  if (!f.container.started_at.empty()) parts.push_back(fill(t::kStartedAt, {{"time", f.container.started_at}}));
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

}  // namespace

bool Findings::wants_registration(const clients::EntryInspection& c) {
  return c.installed && c.state != clients::EntryState::Written;
}

std::size_t Findings::clients_wanting() const {
  return static_cast<std::size_t>(std::ranges::count_if(clients, wants_registration));
}

bool Findings::prereqs_passed() const {
  return std::ranges::all_of(prereqs, [](const auto& p) { return p.passed; });
}

bool Findings::server_well() const {
  return exists() && running() && healthy && outdated != true && beyond_loopback != true;
}

bool Findings::replace() const { return outdated == true || beyond_loopback == true; }

bool Findings::all_well() const { return prereqs_passed() && server_well() && clients_wanting() == 0; }

std::string Findings::problems() const {
  std::vector<std::string> out;
  if (!prereqs_passed()) out.emplace_back(t::kProblemPrereqs);
  if (!exists()) {
    out.emplace_back(t::kProblemNoContainer);
  } else {
    if (!running()) out.emplace_back(t::kProblemStopped);
    if (running() && !healthy) out.emplace_back(t::kProblemUnhealthy);
    if (outdated == true) out.emplace_back(t::kProblemOutdated);
    if (beyond_loopback == true) out.emplace_back(t::kProblemBeyondLoopback);
  }
  const auto unreadable = static_cast<std::size_t>(
      std::ranges::count_if(clients, [](const auto& c) { return c.installed && !c.error.empty(); }));
  if (const std::size_t n = clients_wanting() - unreadable) {
    out.push_back(fill(t::kProblemClients, {{"count", std::to_string(n)}}));
  }
  if (unreadable) out.push_back(fill(t::kProblemUnreadable, {{"count", std::to_string(unreadable)}}));
  return join(out, "; ");
}

Findings look(const platform::Folders& folders, LogSink& quiet) {
  Findings f;
  f.prereqs = prereqs::check_all_prereqs(folders);
  if (auto state = container::state()) f.container = std::move(*state);
  if (f.exists()) {
    f.beyond_loopback = container::published_beyond_loopback();
    f.healthy = f.running() && container::responds_healthy();
    if (!container::pull_image(quiet)) {
      f.image_reason = t::kImageNotPulled;
    } else {
      f.outdated = container::image_outdated();
      if (!f.outdated) f.image_reason = t::kImageNotCompared;
    }
  }
  if (f.volume()) f.machine_id = machine::volume_machine_id(*f.volume());
  f.clients = clients::inspect_entries(folders);
  return f;
}

std::string_view entry_word(const clients::EntryInspection& c) {
  if (!c.error.empty()) return "unreadable";
  switch (c.state) {
    case clients::EntryState::Written: return "written";
    case clients::EntryState::Differs: return "differs";
    default: return "missing";
  }
}

bool show_status(const Findings& f, Observer& out) {
  out.line(t::kStatusTitle);
  out.line(t::kPrereqsTitle);
  for (const auto& p : f.prereqs) {
    out.line(
        fill(t::kCheckLine, {{"mark", p.passed ? t::kPassed : t::kFailed}, {"name", p.name}, {"message", p.message}}));
    out.step(p.name, p.passed ? Outcome::Ok : Outcome::Drift, p.message);
  }
  const std::string server = f.exists()
                                 ? fill(t::kContainerLine, {{"name", container::kName}, {"state", container_text(f)}})
                                 : fill(t::kNoContainer, {{"name", container::kName}});
  out.line(server);
  out.step(t::kStepContainer, f.server_well() ? Outcome::Ok : Outcome::Drift, server);
  out.line(f.volume() ? fill(t::kDataVolume, {{"volume", *f.volume()}}) : std::string(t::kNoDataVolume));
  out.line(f.machine_id ? fill(t::kMachineId, {{"id", *f.machine_id}}) : std::string(t::kNoMachineId));
  out.line(t::kClientsTitle);
  for (const auto& c : f.clients) out.line(client_line(c));
  const std::size_t wanting = f.clients_wanting();
  out.step(t::kStepClients, wanting ? Outcome::Drift : Outcome::Ok,
           wanting ? fill(t::kProblemClients, {{"count", std::to_string(wanting)}}) : "");
  if (f.all_well()) {
    out.line(t::kAllWell);
    return true;
  }
  out.line(fill(t::kDriftFound, {{"problems", f.problems()}}));
  return false;
}

std::vector<const clients::EntryInspection*> chosen(const std::vector<clients::EntryInspection>& entries,
                                                    const ClientChoice& choice, bool installed_only) {
  std::vector<const clients::EntryInspection*> out;
  for (const auto& c : entries) {
    switch (choice.clients) {
      case ClientChoice::Clients::None: break;
      case ClientChoice::Clients::Listed:
        if (std::ranges::find(choice.ids, c.client_id) != choice.ids.end()) out.push_back(&c);
        break;
      case ClientChoice::Clients::Installed:
        if (c.installed || !installed_only) out.push_back(&c);
        break;
    }
  }
  return out;
}

}  // namespace corvanti::lifecycle
