// The Linux form of `install_docker_runtime`: Docker Engine from the
// distribution's own docker.io package on Debian, Ubuntu and the
// distributions based on them. No installer script is ever downloaded.
#if !defined(_WIN32)

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>

#include "commands/docker_setup.hpp"
#include "commands/docker_setup_texts.hpp"
#include "commands/runner.hpp"
#include "core/format.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace corvanti::docker_setup {

namespace m = msg::docker_setup;
namespace fs = std::filesystem;

namespace {

// Where every Debian and Ubuntu system has its POSIX shell.
constexpr const char* kShell = "/bin/sh";

// The sequence run as root, by /bin/sh, with the tools' paths and the account
// name as its arguments $1 to $4 (no account: an empty $4, no group change).
// It is fixed text: nothing from outside ever becomes part of it. apt-get
// waits for a package manager that is busy elsewhere (an automatic update)
// rather than fail at once, keeps changed configuration files without asking,
// and a first failure (package lists too old to know docker.io, or naming a
// file no longer on the mirror) is met with `apt-get update` and a second
// try. A failed step ends the sequence with the step's own exit code.
constexpr std::string_view kSteps =
    R"(apt=$1 systemctl=$2 usermod=$3 user=$4
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH DEBIAN_FRONTEND=noninteractive
add() { "$apt" install -y -o DPkg::Lock::Timeout=120 -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold docker.io; }
add || { "$apt" update -o DPkg::Lock::Timeout=120; add; } || exit 10
"$systemctl" enable --now docker || exit 11
if [ -n "$user" ]; then "$usermod" -aG docker -- "$user" || exit 12; fi
)";
constexpr int kAptStep = 10;
constexpr int kServiceStep = 11;
constexpr int kGroupStep = 12;

// pkexec's own answers: the user closed the password dialog; not authorized
// (or no authentication agent to ask).
constexpr int kDialogDismissed = 126;
constexpr int kNotAuthorized = 127;

// The value of an os-release line: bare, or in single or double quotes (in
// double quotes, as in the shell, a backslash escapes $, `, " and itself).
std::string unquoted(std::string_view value) {
  if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front()) {
    return std::string(value);
  }
  const char quote = value.front();
  value = value.substr(1, value.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (quote == '"' && value[i] == '\\' && i + 1 < value.size() &&
        std::string_view("$`\"\\").find(value[i + 1]) != std::string_view::npos) {
      ++i;
    }
    out.push_back(value[i]);
  }
  return out;
}

struct Distribution {
  std::string id, id_like, name;
  // Debian, Ubuntu, or a distribution that names one of them as its base.
  bool debian_or_ubuntu() const {
    std::istringstream words(id + " " + id_like);
    for (std::string word; words >> word;) {
      if (word == "debian" || word == "ubuntu") return true;
    }
    return false;
  }
};

// The first os-release file found; nothing known when there is none.
Distribution read_distribution(const std::vector<fs::path>& files) {
  Distribution d;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    std::string pretty, name;
    for (std::string line; std::getline(in, line);) {
      const std::size_t eq = line.find('=');
      if (line.empty() || line.front() == '#' || eq == std::string::npos) continue;
      const std::string_view key = std::string_view(line).substr(0, eq);
      std::string value = unquoted(std::string_view(line).substr(eq + 1));
      if (key == "ID") d.id = std::move(value);
      if (key == "ID_LIKE") d.id_like = std::move(value);
      if (key == "PRETTY_NAME") pretty = std::move(value);
      if (key == "NAME") name = std::move(value);
    }
    d.name = !pretty.empty() ? pretty : !name.empty() ? name : d.id;
    break;
  }
  return d;
}

std::optional<fs::path> find_in(const std::vector<fs::path>& folders, const std::string& name) {
  for (const auto& folder : folders) {
    const fs::path candidate = folder / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::string folders_text(const std::vector<fs::path>& folders) {
  std::string out;
  for (const auto& folder : folders) out += (out.empty() ? "" : ", ") + folder.string();
  return out;
}

// An account name as useradd makes them (letters, digits, '.', '_', '-',
// '@' of a directory user, a closing '$'), never one that reads as an option.
bool plain_account_name(std::string_view name) {
  if (name.empty() || name.size() > 256 || name.front() == '-') return false;
  if (name.back() == '$') name.remove_suffix(1);
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '@';
  });
}

std::expected<ProcessOutput, std::string> run_at(const fs::path& program, const std::vector<std::string>& args) {
  auto raw = platform::run_captured(program, args, platform::Stdin::Empty);
  if (!raw) return std::unexpected(describe(raw.error()));
  return ProcessOutput{raw->exit_code, to_valid_utf8(std::move(raw->out)), to_valid_utf8(std::move(raw->err))};
}

std::optional<std::string> account_name(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_name) return std::nullopt;
    return std::string(found->pw_name);
  }
}

bool has_docker_group() {
  std::vector<char> buffer(16384);
  for (;;) {
    group entry{};
    group* found = nullptr;
    const int rc = ::getgrnam_r("docker", &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || !found) return false;
    const gid_t docker = found->gr_gid;
    if (::getegid() == docker) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, docker) != groups.begin() + got;
  }
}

}  // namespace

LinuxSystem this_system() {
  LinuxSystem system;
  system.root = ::geteuid() == 0;
  system.uid = ::getuid();
  system.user = account_name(::getuid());
  system.session_in_docker_group = has_docker_group;
  return system;
}

std::expected<std::vector<std::string>, std::string> install_with_apt(const LinuxSystem& system) {
  const Distribution distribution = read_distribution(system.os_release);
  if (!distribution.debian_or_ubuntu()) {
    const std::string name = distribution.name.empty() ? std::string(m::kThisSystem) : quoted_text(distribution.name);
    return std::unexpected(
        fill(m::kNoAutomaticInstall, {{"system", name}, {"page", settings::kDockerEngineInstallPage}}));
  }

  // The account to add to the docker group: the real user's, by its id.
  std::string user;
  if (!system.root) {
    const std::string uid = std::to_string(system.uid);
    if (!system.user) return std::unexpected(fill(m::kLinuxNoUser, {{"uid", uid}, {"reason", m::kLinuxNoAccount}}));
    if (!plain_account_name(*system.user)) {
      const std::string reason = fill(m::kLinuxBadName, {{"name", quoted_text(*system.user)}});
      return std::unexpected(fill(m::kLinuxNoUser, {{"uid", uid}, {"reason", reason}}));
    }
    user = *system.user;
  }

  const std::string folders = folders_text(system.program_folders);
  std::vector<std::string> needed{"apt-get", "systemctl"};
  if (!system.root) needed.emplace_back("usermod");
  std::vector<std::string> paths;
  for (const auto& name : needed) {
    const auto found = find_in(system.program_folders, name);
    if (!found) {
      return std::unexpected(
          fill(m::kLinuxProgramMissing,
               {{"program", name}, {"folders", folders}, {"page", settings::kDockerEngineInstallPage}}));
    }
    paths.push_back(found->string());
  }
  if (system.root) paths.emplace_back();

  std::vector<std::string> args{"-c", std::string(kSteps), "sh", paths[0], paths[1], paths[2], user};
  fs::path program = kShell;
  const std::string commands = fill(m::kLinuxCommands, {{"user", user}});
  if (!system.root) {
    const auto pkexec = find_in(system.program_folders, "pkexec");
    if (!pkexec) {
      const std::string error = fill(m::kNotInFolders, {{"folders", folders}});
      return std::unexpected(fill(m::kPkexecMissing, {{"error", error}, {"commands", commands}}));
    }
    args.insert(args.begin(), kShell);
    program = *pkexec;
  }

  std::vector<std::string> log{std::string(m::kLinuxStart)};
  auto run = run_at(program, args);
  if (!run) {
    if (!system.root) return std::unexpected(fill(m::kPkexecMissing, {{"error", run.error()}, {"commands", commands}}));
    return std::unexpected(fill(m::kLinuxNotStarted, {{"error", run.error()}}));
  }
  log.push_back(run->stdout_text);
  if (!run->stderr_text.empty()) log.push_back(run->stderr_text);
  if (!run->succeeded()) {
    const std::string text = join_lines(log);
    if (!system.root && run->exit_code == kDialogDismissed) {
      return std::unexpected(fill(m::kPkexecDismissed, {{"commands", commands}}));
    }
    if (!system.root && run->exit_code == kNotAuthorized) {
      return std::unexpected(fill(m::kPkexecRefused, {{"commands", commands}, {"log", text}}));
    }
    switch (run->exit_code) {
      case kAptStep: return std::unexpected(fill(m::kAptFailed, {{"log", text}}));
      case kServiceStep: return std::unexpected(fill(m::kServiceFailed, {{"log", text}}));
      case kGroupStep: return std::unexpected(fill(m::kGroupFailed, {{"user", user}, {"log", text}}));
      default: return std::unexpected(fill(m::kLinuxFailed, {{"code", std::to_string(run->exit_code)}, {"log", text}}));
    }
  }
  if (system.root) {
    log.emplace_back(m::kLinuxDoneAsRoot);
  } else {
    log.push_back(fill(m::kLinuxDoneForUser, {{"user", user}}));
  }
  const bool ready = system.root || (system.session_in_docker_group && system.session_in_docker_group());
  log.emplace_back(ready ? m::kLinuxNextRetry : m::kLinuxNextLogIn);
  return log;
}

}  // namespace corvanti::docker_setup

#endif  // !defined(_WIN32)
