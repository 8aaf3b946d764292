// The Docker volumes that hold the server's data: which exist, and which one
// the server's /data is mounted from. Shared by the container lifecycle and
// the machine identity.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/log.hpp"

namespace corvanti::volume {

// Data volumes, in the order they are looked for; the first is the default.
inline constexpr std::array<std::string_view, 3> kKnownVolumes{"corvanti_corvanti-data", "corvanti-data",
                                                               "corvanti-mcp-data"};
inline constexpr std::string_view kDefaultVolume = kKnownVolumes[0];
// Any other volume whose name holds this (case-sensitive) counts as ours.
inline constexpr std::string_view kVolumeMatch = "corvanti";

// True when `docker volume inspect NAME` says the volume exists. Asking never
// creates anything.
bool volume_exists(std::string_view name);

// An existing data volume: a known name first, else the first listed volume
// whose name holds "corvanti". Every Docker problem counts as "not found".
std::optional<std::string> find_data_volume();

// The volume to mount. `previous` is the volume the container being replaced
// had at /data: when it still exists it is kept, whatever the names around
// it, so an upgrade never moves the user's data aside. Otherwise the volume
// find_data_volume finds, else the default; refused when a second look finds
// a different one. Notes the choice on `log`.
std::expected<std::string, std::string> select_data_volume(LogSink& log,
                                                           const std::optional<std::string>& previous = {});

// `docker volume rm NAME`: the one way the installer removes a volume, for
// uninstall --purge alone. The error is Docker's words (or why it could not
// be run), to be named with the volume by the caller.
std::expected<void, std::string> remove_volume(std::string_view name);

}  // namespace corvanti::volume
