// A copy of the installer started by a relaunch (after an update) waits for
// the copy that started it to end before it makes its web view: both would
// use the same web view data folder, which the older one holds until it is
// gone.
//
// The older copy names itself on the new one's command line by its process
// id and its creation time together: a process id alone may, once its
// process has ended, be given to another program, which the new copy must
// not wait for.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanti::shell::win32 {

// The argument's name; its value is "<process id>.<creation time>", the time
// in the system's 100-nanosecond units.
inline constexpr std::string_view kRelaunchedFrom = "--relaunched-from=";

struct ProcessIdentity {
  DWORD pid = 0;
  std::uint64_t created = 0;
  bool operator==(const ProcessIdentity&) const = default;
};

// This process, as the argument that names it to the copy it starts.
std::string relaunched_from_argument();

// Takes every argument of that name out of `args` (the others keep their
// order) and answers the process the last one names; none when there is no
// such argument or its value is not a process id and a time.
std::optional<ProcessIdentity> take_relaunched_from(std::vector<std::string>& args);

enum class PredecessorWait {
  ended,        // it ran and has ended now
  not_running,  // no process by that id, or another program's under the same id
  timed_out,    // it still runs
};

// Waits for the process to end, for at most `limit`.
PredecessorWait wait_for_predecessor(const ProcessIdentity& process, std::chrono::milliseconds limit);

}  // namespace corvanti::shell::win32
