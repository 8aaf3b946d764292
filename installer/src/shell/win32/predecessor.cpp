/*
 * Builds and reads the command-line argument by which a relaunched copy learns which process to
 * wait for, and does the waiting. The older copy writes its id and creation time as text; the new
 * one takes that text out of its arguments, parses it strictly and passes the pair on to the wait.
 * The wait reads the creation time the same way the argument's writer did, so the two numbers can
 * be compared exactly.
 */
#include "shell/win32/predecessor.hpp"

#include <charconv>

namespace corvanti::shell::win32 {

namespace {

// The creation time of an open process; none when the system will not say.
std::optional<std::uint64_t> creation_time(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  // The high half is widened before the shift, which would otherwise overflow 32 bits: high 1 and
  // low 2 give 4294967298.
  return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

// A whole unsigned number, nothing before or after it.
template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  const auto [at, error] = std::from_chars(text.data(), end, value);
  // A value too large for T ends in an error, and "12x" stops before its end; both give none.
  if (error != std::errc() || at != end) return std::nullopt;
  return value;
}

}  // namespace

std::string relaunched_from_argument() {
  const auto created = creation_time(GetCurrentProcess()).value_or(0);
  return std::string(kRelaunchedFrom) + std::to_string(GetCurrentProcessId()) + "." + std::to_string(created);
}

std::optional<ProcessIdentity> take_relaunched_from(std::vector<std::string>& args) {
  std::optional<ProcessIdentity> named;
  std::vector<std::string> rest;
  for (std::string& arg : args) {
    if (!arg.starts_with(kRelaunchedFrom)) {
      rest.push_back(std::move(arg));
      continue;
    }
    // The last argument decides even when it is malformed: a valid one before it is forgotten.
    named.reset();
    const std::string_view value = std::string_view(arg).substr(kRelaunchedFrom.size());
    // Split at the first dot: "12.5.7" leaves "5.7" as the time, which number() refuses.
    const std::size_t dot = value.find('.');
    if (dot == std::string_view::npos) continue;
    const auto pid = number<DWORD>(value.substr(0, dot));
    const auto created = number<std::uint64_t>(value.substr(dot + 1));
    if (pid && created) named = ProcessIdentity{*pid, *created};
  }
  args = std::move(rest);
  return named;
}

PredecessorWait wait_for_predecessor(const ProcessIdentity& process, std::chrono::milliseconds limit) {
  // Held open, the process keeps its id: the creation time read now is the
  // one of the process waited for.
  const HANDLE handle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.pid);
  if (!handle) return PredecessorWait::not_running;
  PredecessorWait result = PredecessorWait::not_running;
  // An unreadable creation time is an empty optional, equal to no number, so such a process is not
  // waited for.
  if (creation_time(handle) == process.created) {
    const DWORD waited = WaitForSingleObject(handle, static_cast<DWORD>(limit.count()));
    result = waited == WAIT_TIMEOUT ? PredecessorWait::timed_out : PredecessorWait::ended;
  }
  CloseHandle(handle);
  return result;
}

}  // namespace corvanti::shell::win32
