// What `repair` does about the findings, and doing it: the server put right
// through the installation's own path, then the chosen clients' entries
// written again. Nothing else is touched: not the data volume, not the
// machine id, not the other entries of a client's file.
#pragma once

#include <vector>

#include "core/log.hpp"
#include "lifecycle/findings.hpp"
#include "lifecycle/install.hpp"
#include "lifecycle/observer.hpp"
#include "platform/platform.hpp"

namespace corvanti::lifecycle {

struct RepairPlan {
  // The server is not well: the machine id is read (from the data volume
  // first) and the health waited for.
  bool server = false;
  // Before the wait, the container is made or started, or replaced on the
  // volume it had when outdated or published beyond loopback.
  bool start = false;
  // The chosen clients whose entry is not as the installer writes it, in
  // catalogue order; an unreadable file among them is reported and left as it is.
  std::vector<clients::EntryInspection> clients;

  bool nothing() const { return !server && clients.empty(); }
};

// The plan for the findings. `choice`: the installed clients by default, or
// the ones listed (installed or not), or none.
RepairPlan plan_repair(const Findings& findings, const ClientChoice& choice);

// Carries the plan out, telling the observer each step; progress (notes, the
// health countdown) goes to `log`. Answers whether every step succeeded.
bool repair(const Findings& findings, const RepairPlan& plan, const platform::Folders& folders, Observer& observer,
            LogSink& log, platform::Clock& clock);

}  // namespace corvanti::lifecycle
