// The server container's life: image pull, choice of the data volume,
// creation, start and upgrade, health, status and stop.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "platform/platform.hpp"

namespace corvanti::container {

// The server container's fixed coordinates.
inline constexpr std::string_view kName = "corvanti-mcp";
inline constexpr std::string_view kImage = "corvanti/mcp:latest";
inline constexpr std::string_view kPort = "4100";

// Health check rhythm.
inline constexpr std::chrono::seconds kHealthWindow{60};
inline constexpr std::chrono::seconds kHealthPause{2};

// `docker pull corvanti/mcp:latest`: every standard-output line, then every
// standard-error line. Each line also goes to `log` as soon as it is complete.
std::expected<std::vector<std::string>, std::string> pull_image(LogSink& log);

// Splits raw output into lines (line feed, optionally preceded by a carriage
// return); a line that is not valid UTF-8 becomes `error_line` with its
// "{error}" filled in.
std::vector<std::string> output_lines(std::string_view bytes, std::string_view error_line);

// Hands each complete line of a stream to `log` as it arrives, split and
// checked as output_lines does; what is left at the end is a last line of its
// own.
class LineForwarder {
 public:
  LineForwarder(LogSink& log, std::string_view error_line) : log_(log), error_line_(error_line) {}
  void add(std::string_view piece);
  void finish();

 private:
  void emit(bool ended_by_feed);
  LogSink& log_;
  std::string_view error_line_;
  std::string pending_;
};

// The host addresses the server's port is published on, as `-p` values:
// loopback only, never the machine's other addresses. IPv4's always; IPv6's
// too where the machine has ::1 (`ipv6_loopback`), so that a client resolving
// `localhost` to ::1 first finds the server there as well, while Docker would
// refuse the whole container where ::1 cannot be opened.
std::vector<std::string> port_publications(bool ipv6_loopback);

// The arguments of `docker run` after the program name (39, or 41 with a
// machine id; 2 more with the IPv6 publication).
std::vector<std::string> run_arguments(std::string_view volume, std::string_view home,
                                       const std::optional<std::string>& machine_id, bool ipv6_loopback);

// The container's mounts as Docker lists them, each with at least a
// `Destination` and a `Name` (empty for a bind mount, which has no name), or
// nothing when they cannot be read.
std::optional<Json> mounts();

// The mounts in the output of `docker inspect --format {{json .Mounts}}`
// (UTF-8): the objects of the array, each given the two members as text.
std::optional<Json> parse_mounts(std::string_view output);

// The named volume mounted at /data in such a list (anything else in it,
// or a list that is not one, names none).
std::optional<std::string> data_volume_of(const Json& mount_list);

// What create_and_start did, and its words for it.
struct Start {
  enum class Kind {
    AlreadyRunning,  // running on the current image, published on loopback: nothing done
    Started,         // an existing container started again
    Created,         // a new container, first or in place of a replaced one
  };
  Kind kind;
  std::string message;
};

// Creates, starts, or replaces (when outdated, or published beyond
// loopback) the server container, a replacement on the volume the old one
// had. The profile folder is mounted read-only at /host.
std::expected<Start, std::string> start_server(const std::optional<std::string>& machine_id,
                                               const platform::Folders& folders, LogSink& log);

// The same, answering the words alone (the command table's form).
std::expected<std::string, std::string> create_and_start(const std::optional<std::string>& machine_id,
                                                         const platform::Folders& folders, LogSink& log);

// Whether the container runs an image other than the one `kImage` names here
// now (a later pull moved the tag); nothing when either cannot be looked up.
std::optional<bool> image_outdated();

// Whether the container publishes a port on a host address other than
// loopback (every address: Docker's empty HostIp, 0.0.0.0 or ::), read from
// the bindings it was created with, so a stopped container tells too;
// nothing when they cannot be read.
std::optional<bool> published_beyond_loopback();

// The same rule on the output of `docker inspect --format
// {{json .HostConfig.PortBindings}}` (UTF-8): an object of port names, each
// with a list of {HostIp, HostPort} or null; `null` when nothing is published.
std::optional<bool> parse_beyond_loopback(std::string_view output);

// Stops and removes the container, never its volumes.
std::expected<void, std::string> remove();

// One try of the server's health endpoint inside the container.
bool responds_healthy();

// Waits up to a minute, on `clock`, for the server's health endpoint, telling
// `log` the seconds left before each try.
PrereqCheck check_health(platform::Clock& clock, LogSink& log);

// The server container as Docker reports it: the one place that says
// whether it exists, whether it runs, and which volume holds its data.
struct ContainerState {
  enum class Kind {
    Absent,   // no such container (or Docker could not say: `absence` has its words)
    Created,  // made, never started
    Running,  // Docker's Running flag, or its status "running" (a paused or restarting one too)
    Exited,   // stopped, or dead
    Other,    // a status not named above (removing), or none given
  };
  // Docker's own health check, where the image has one; the server's
  // endpoint is asked by responds_healthy and check_health instead.
  enum class Health { None, Starting, Healthy, Unhealthy };

  Kind kind = Kind::Absent;
  Health health = Health::None;
  std::string status;                      // Docker's word ("running", "exited", "paused"...); may be empty
  std::string started_at;                  // as Docker writes it; may be empty
  std::optional<std::string> data_volume;  // the named volume mounted at /data
  Json docker;                             // Docker's state object with `Mounts`, as the page is given it
  std::string absence;                     // Absent: the user-facing text saying why

  bool exists() const { return kind != Kind::Absent; }
  bool running() const { return kind == Kind::Running; }
};

// The container's state. Absent is an answer, not an error: the error is
// for an inspection that could not run or whose output is not JSON.
std::expected<ContainerState, std::string> state();

// The typed state of a state object as Docker writes it, `Mounts` added.
ContainerState state_of(Json docker);

// Docker's state object of the container, with the container's `Mounts`
// added when the state is an object and the mounts can be read (the page's
// `get_container_status`); an absent container is an error naming it.
std::expected<Json, std::string> status();

// The state object in the output of `docker inspect --format {{json .State}}`
// (UTF-8), or the user-facing text saying it is not JSON.
std::expected<Json, std::string> parse_state(std::string_view output);

std::expected<std::string, std::string> stop();

}  // namespace corvanti::container
