// What `status` finds: the prerequisites, the server container, its image,
// its port, its data volume and the machine id kept there, and each client's
// entry; and the rules that call any of it drift.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/container.hpp"
#include "commands/registrations.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "lifecycle/install.hpp"
#include "lifecycle/observer.hpp"
#include "platform/platform.hpp"

namespace corvanti::lifecycle {

struct Findings {
  std::vector<PrereqCheck> prereqs;
  container::ContainerState container;    // Absent too when Docker could not be asked
  bool healthy = false;                   // running and answering its health endpoint
  std::optional<bool> outdated;           // nothing when not compared with the registry's newest
  std::string image_reason;               // why `outdated` is unknown
  std::optional<bool> beyond_loopback;    // the port published on other addresses than loopback
  std::optional<std::string> machine_id;  // the one kept in the data volume
  std::vector<clients::EntryInspection> clients;

  bool exists() const { return container.exists(); }
  bool running() const { return container.running(); }
  const std::optional<std::string>& volume() const { return container.data_volume; }

  // An installed client whose entry is not as the installer writes it.
  static bool wants_registration(const clients::EntryInspection& c);
  std::size_t clients_wanting() const;
  bool prereqs_passed() const;
  // Running, healthy, on the current image and on loopback only.
  bool server_well() const;
  // An existing container that must be made again rather than started.
  bool replace() const;
  bool all_well() const;
  // Each problem, joined with "; ", as status and repair name them.
  std::string problems() const;
};

// Looks at everything, changing nothing but the local copy of the image
// (pulled, its lines to `quiet`, to compare the container's image with the
// registry's newest).
Findings look(const platform::Folders& folders, LogSink& quiet);

// The status lines of the findings, each part a step of its own (a
// prerequisite, the server container, the clients: "ok" or "drift"), then
// "All is well" or "Drift found". Answers all_well().
bool show_status(const Findings& findings, Observer& observer);

// A client's entry in one word: "written", "differs", "missing" or "unreadable".
std::string_view entry_word(const clients::EntryInspection& entry);

// The clients a choice names among `entries`; with Installed, the installed
// ones when `installed_only`, else every one.
std::vector<const clients::EntryInspection*> chosen(const std::vector<clients::EntryInspection>& entries,
                                                    const ClientChoice& choice, bool installed_only);

}  // namespace corvanti::lifecycle
