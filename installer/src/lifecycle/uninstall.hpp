// Taking the installation off the machine: the server container (never its
// volumes) and the server's entry in the chosen clients; with `purge` also
// the data volume and the local configuration folder with the machine id.
#pragma once

#include <optional>
#include <string>

#include "lifecycle/install.hpp"
#include "lifecycle/observer.hpp"
#include "platform/platform.hpp"

namespace corvanti::lifecycle {

struct UninstallChoice {
  ClientChoice clients;  // every catalogued client by default, installed or not
  bool purge = false;
};

struct Uninstalled {
  bool succeeded = false;
  std::optional<std::string> kept_volume;         // left in place (no purge)
  std::optional<std::string> kept_config_folder;  // as messages show it
};

Uninstalled uninstall(const UninstallChoice& choice, const platform::Folders& folders, Observer& observer);

}  // namespace corvanti::lifecycle
