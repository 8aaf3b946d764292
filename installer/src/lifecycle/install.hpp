// The installation, step by step, as the wizard runs it: prerequisites,
// machine identity, image pull, container start, health, registration with
// the clients, the server's status. Each step's lines go to the observer
// before and after it runs; progress (the pull's lines, the health
// countdown, notes) goes to the log as it comes.
#pragma once

#include <string>
#include <vector>

#include "core/log.hpp"
#include "lifecycle/observer.hpp"
#include "platform/platform.hpp"

namespace corvanti::lifecycle {

// Which clients a run registers or takes the entry out of.
struct ClientChoice {
  enum class Clients {
    Installed,  // every client detected as installed (the default)
    None,       // no client
    Listed,     // exactly `ids`, in order, each once
  };
  Clients clients = Clients::Installed;
  std::vector<std::string> ids;
};

enum class InstallResult {
  Complete,       // the server healthy and running, every chosen client registered
  Failed,         // a step failed; the last error line names it
  ClientsFailed,  // the server healthy and running, a client not registered
};

InstallResult install(const ClientChoice& choice, const platform::Folders& folders, Observer& observer, LogSink& log,
                      platform::Clock& clock);

}  // namespace corvanti::lifecycle
