/*
 * Turns the state of the host into PrereqCheck records, each with a name, a pass flag, a message
 * and details. The Docker checks report a program that cannot be run and a non-zero exit alike as
 * a failed record, while the disk check can return an error, which check_all_prereqs folds into a
 * record. Nothing is kept between calls, so each Docker check runs its own command.
 */
#include "commands/prereqs.hpp"

#include "commands/prereqs_texts.hpp"
#include "commands/runner.hpp"
#include "core/format.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"

namespace corvanti::prereqs {

namespace m = msg::prereqs;

// The record passes whatever the version is: a version that could not be read is shown as
// "unknown" and does not stop the installation.
PrereqCheck os_record(std::string_view os, std::string_view version) {
  const std::initializer_list<Placeholder> values{{"os", os}, {"version", version}, {"arch", settings::kArch}};
  return {std::string(m::kOsName), true, fill(m::kOsMessage, values), fill(m::kOsDetails, values)};
}

PrereqCheck disk_space_record(const std::string& path, std::uint64_t free_bytes) {
  const std::string gb = gigabytes(free_bytes);
  // Compared in bytes and inclusive: 5368709120 passes, 5368709119 does not. The gigabyte text
  // plays no part in the decision.
  const bool passed = free_bytes >= kRequiredBytes;
  const std::string free_text = std::to_string(free_bytes);
  const std::string required_text = std::to_string(kRequiredBytes);
  return {std::string(m::kDiskName), passed, fill(passed ? m::kDiskPassed : m::kDiskShort, {{"gb", gb}}),
          fill(m::kDiskDetails, {{"path", path}, {"free", free_text}, {"required", required_text}})};
}

PrereqCheck check_docker_installed() {
  // Starts out as a failure with its message set, so the two failing branches fill in only the
  // details.
  PrereqCheck check{std::string(m::kDockerInstalledName), false, std::string(m::kDockerMissing), {}};
  auto run = run_program("docker", {"--version"});
  if (!run) {
    check.details = fill(m::kDockerVersionStart, {{"error", run.error()}});
  } else if (!run->succeeded()) {
    check.details = std::string(trim(run->stderr_text));
  } else {
    check.passed = true;
    check.message = std::string(trim(run->stdout_text));
    check.details = check.message;
  }
  return check;
}

PrereqCheck check_docker_running() {
  PrereqCheck check{std::string(m::kDockerRunningName), false, {}, {}};
  auto run = run_program("docker", {"info"});
  if (!run) {
    check.message = m::kDaemonNoDocker;
    check.details = fill(m::kDockerInfoStart, {{"error", run.error()}});
  } else if (!run->succeeded()) {
    const std::string err(trim(run->stderr_text));
    // The search is case-sensitive and looks at standard error only. Any other failing exit, even
    // one with no text, counts as a stopped daemon.
    check.message = err.find("permission denied") != std::string::npos ? m::kPermissionDenied : m::kDaemonStopped;
    check.details = err;
  } else {
    check.passed = true;
    check.message = m::kDaemonRunning;
  }
  return check;
}

ProfileLookup lookup_profile(const platform::Folders& folders) {
  const auto& dir = folders.profile;
  if (!dir) return {ProfileLookup::Status::NotFound, {}};
  // Tested before the path is turned into text, and kept apart from NotFound so that the disk
  // check can give each its own error.
  if (!platform::path_is_valid_text(*dir)) return {ProfileLookup::Status::InvalidEncoding, {}};
  return {ProfileLookup::Status::Found, platform::path_text(*dir)};
}

PrereqCheck check_os() {
#if defined(_WIN32)
  return check_os_windows();
#else
  return check_os_posix();
#endif
}

std::expected<PrereqCheck, std::string> check_disk_space(const platform::Folders& folders) {
#if defined(_WIN32)
  return check_disk_space_windows(lookup_profile(folders), platform::free_bytes);
#else
  return check_disk_space_posix(lookup_profile(folders));
#endif
}

std::vector<PrereqCheck> check_all_prereqs(const platform::Folders& folders) {
  std::vector<PrereqCheck> checks;
  checks.push_back(check_os());
  if (auto disk = check_disk_space(folders)) {
    checks.push_back(std::move(*disk));
  } else {
    // The error appears twice: wrapped in a sentence as the message, bare as the details.
    checks.push_back(
        {std::string(m::kDiskName), false, fill(m::kCheckFailed, {{"error", disk.error()}}), disk.error()});
  }
  checks.push_back(check_docker_installed());
  // Runs even when the check before it failed, so the list keeps its length and order.
  checks.push_back(check_docker_running());
  return checks;
}

}  // namespace corvanti::prereqs
