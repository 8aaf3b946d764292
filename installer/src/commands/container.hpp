// The server container's life: image pull, choice of the data volume,
// creation, start and upgrade, health, status and stop.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_table.hpp"
#include "lib/json.hpp"
#include "lib/records.hpp"
#include "platform/platform.hpp"

namespace corvanti::container {

// The server container's fixed coordinates.
inline constexpr std::string_view kName = "corvanti-mcp";
inline constexpr std::string_view kImage = "corvanti/mcp:latest";
inline constexpr std::string_view kPorts = "4100:4100";

// Data volumes, in the order they are looked for; the first is the default.
inline constexpr std::array<std::string_view, 3> kKnownVolumes{"corvanti_corvanti-data", "corvanti-data",
                                                               "corvanti-mcp-data"};
inline constexpr std::string_view kDefaultVolume = kKnownVolumes[0];
// Any other volume whose name holds this (case-sensitive) counts as ours.
inline constexpr std::string_view kVolumeMatch = "corvanti";

// Health check rhythm.
inline constexpr std::chrono::seconds kHealthWindow{60};
inline constexpr std::chrono::seconds kHealthPause{2};

// `docker pull corvanti/mcp:latest`: every standard-output line, then every
// standard-error line.
std::expected<std::vector<std::string>, std::string> pull_image();

// Splits raw output into lines (line feed, optionally preceded by a carriage
// return); a line that is not valid UTF-8 becomes `error_line` with its
// "{error}" filled in.
std::vector<std::string> output_lines(std::string_view bytes, std::string_view error_line);

// True when `docker volume inspect NAME` says the volume exists. Asking never
// creates anything.
bool volume_exists(std::string_view name);

// An existing data volume: a known name first, else the first listed volume
// whose name holds "corvanti". Every Docker problem counts as "not found".
std::optional<std::string> find_data_volume();

// The volume to mount: what find_data_volume finds, else the default; refused
// when a second look finds a different one. Writes the "[installer] data
// volume in use" line to `log`.
std::expected<std::string, std::string> select_data_volume(std::ostream& log);

// The arguments of `docker run` after the program name (39, or 41 with a
// machine id).
std::vector<std::string> run_arguments(std::string_view volume, std::string_view home,
                                       const std::optional<std::string>& machine_id);

// Creates, starts, or replaces (when outdated) the server container.
std::expected<std::string, std::string> create_and_start(const std::optional<std::string>& machine_id,
                                                         std::ostream& log);

// Waits up to a minute, on `clock`, for the server's health endpoint.
PrereqCheck check_health(platform::Clock& clock);

// Docker's state object of the container, with the container's `Mounts`
// added when the state is an object and the mounts can be read.
std::expected<Json, std::string> status();

std::expected<std::string, std::string> stop();

void register_commands(CommandTable& table);

}  // namespace corvanti::container
