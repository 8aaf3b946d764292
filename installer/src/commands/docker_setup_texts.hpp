// Installing Docker: the texts of its log and its failures, byte for byte.
// "{name}" marks a value filled in at run time (see core/format.hpp).
#pragma once

#include <string_view>

namespace corvanti::msg::docker_setup {
inline constexpr std::string_view kInstallStart = "[win] Installing Docker Desktop via winget\u2026";
// Adjacent literals join with nothing between them, so the space that ends a piece is part of the
// text; without it this one would read "click'Retry'".
inline constexpr std::string_view kInstallDone =
    "[win] Docker Desktop installed. Start it from the Start menu, accept the terms, then click "
    "'Retry' in the installer.";
inline constexpr std::string_view kWingetMissing =
    "winget is not available ({error}). Upgrade to Windows 10 1809+ or install App Installer from "
    "the Microsoft Store, then retry. Alternatively download Docker Desktop from {page}";
inline constexpr std::string_view kWingetFailed = "winget install failed (exit {code}). Log:\n{log}";
// $USER has no braces and so is no placeholder: it reaches the reader as it stands, and their own
// shell expands it before sudo runs, which gives their account and not root.
inline constexpr std::string_view kNoAutomaticInstall =
    "Automatic installation of Docker is offered on Windows, Debian and Ubuntu only, and this system "
    "({system}) is neither Debian nor Ubuntu nor based on them. Install Docker Engine from your "
    "distribution's packages (see {page}), start it (sudo systemctl enable --now docker), make sure your "
    "user may use it (sudo usermod -aG docker $USER, then log out and back in), then click 'Retry'.";
// Linux (Debian, Ubuntu and the distributions based on them): the
// distribution's docker.io package through apt-get, with an administrator's
// rights asked for through pkexec.
inline constexpr std::string_view kThisSystem = "this system";
inline constexpr std::string_view kLinuxStart =
    "[linux] Installing Docker Engine (the distribution's docker.io package) with apt-get\u2026";
inline constexpr std::string_view kLinuxDoneForUser =
    "[linux] Docker Engine is installed, its service is enabled and running, and the account '{user}' is "
    "in the 'docker' group.";
// NAME is literal text for the reader to replace, since a run as root gives no account to fill in.
inline constexpr std::string_view kLinuxDoneAsRoot =
    "[linux] Docker Engine is installed and its service is enabled and running. The installer runs as "
    "root, so no account was added to the 'docker' group (to let one use Docker: sudo usermod -aG docker "
    "NAME, then that user logs out and back in).";
inline constexpr std::string_view kLinuxNextRetry = "[linux] Next: click 'Retry'.";
// A process gets its groups at login and keeps them, so an installer already running would still
// lack the 'docker' group after usermod; 'Retry' alone cannot help there. newgrp helps only the
// shell it starts.
inline constexpr std::string_view kLinuxNextLogIn =
    "[linux] Next: log out and back in (or restart the computer) so that the 'docker' group applies to "
    "your session, then start the installer again. To use Docker at once from a terminal, run "
    "'newgrp docker' there first, or prefix the commands with sudo ('sudo docker ps').";
// What to run by hand when the installer cannot.
inline constexpr std::string_view kLinuxCommands =
    "sudo apt-get install -y docker.io && sudo systemctl enable --now docker && sudo usermod -aG docker "
    "{user}";
inline constexpr std::string_view kLinuxProgramMissing =
    "{program} was not found in {folders}, so Docker Engine cannot be installed automatically here. "
    "Install it from your distribution's packages (see {page}), then click 'Retry'.";
// The last sentence holds only if the account name is settled before apt-get runs; keep that order
// when changing the steps.
inline constexpr std::string_view kLinuxNoUser =
    "The name of your account (user id {uid}) could not be used ({reason}), so it cannot be added to "
    "the 'docker' group. Nothing was installed.";
// This and the next text are fragments, with no capital or full stop, because they are worded to
// stand inside another sentence such as the ({reason}) above.
inline constexpr std::string_view kLinuxNoAccount = "no account has this user id";
inline constexpr std::string_view kLinuxBadName = "'{name}' is not a plain account name";
inline constexpr std::string_view kNotInFolders = "not found in {folders}";
inline constexpr std::string_view kPkexecMissing =
    "pkexec is not available ({error}), so the installer cannot ask for an administrator's password. "
    "Nothing was installed. Install Docker Engine in a terminal instead: {commands}; then log out and "
    "back in and start the installer again.";
inline constexpr std::string_view kPkexecDismissed =
    "The password dialog was closed, so nothing was installed. Try again to be asked once more, or "
    "install Docker Engine in a terminal: {commands}; then log out and back in and start the installer "
    "again.";
// pkexec otherwise passes on the exit code of the program it ran, so 127 bears out "nothing was
// installed" only when that program did not itself end with 127.
inline constexpr std::string_view kPkexecRefused =
    "pkexec could not get an administrator's rights (exit 127: not authorized, or no password dialog "
    "could be shown), so nothing was installed. Install Docker Engine in a terminal instead: {commands}; "
    "then log out and back in and start the installer again. Log:\n{log}";
inline constexpr std::string_view kAptFailed = "apt-get could not install docker.io. Log:\n{log}";
// This text and the next each say which steps already took effect, so they depend on the order
// package, service, group. Moving a step makes them untrue.
inline constexpr std::string_view kServiceFailed =
    "docker.io is installed, but its service could not be enabled and started (systemctl enable --now "
    "docker failed). Log:\n{log}";
inline constexpr std::string_view kGroupFailed =
    "Docker Engine is installed and running, but the account '{user}' could not be added to the "
    "'docker' group (usermod -aG docker {user} failed). Log:\n{log}";
// It has no {code} or {log}, unlike the next text: a program that never started has neither an
// exit code nor output.
inline constexpr std::string_view kLinuxNotStarted = "Docker Engine could not be installed: {error}";
inline constexpr std::string_view kLinuxFailed = "Installing Docker Engine failed (exit {code}). Log:\n{log}";
}  // namespace corvanti::msg::docker_setup
