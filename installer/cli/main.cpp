// corvanti-cli: the installer's commands from a terminal.
//
//   corvanti-cli list                   the registered command names, one a line
//   corvanti-cli call NAME [ARGS_JSON]  run one command; ARGS_JSON defaults to {}
//   corvanti-cli install [--clients all|none|ID[,ID...]] [--json]
//                                       the whole installation, as the wizard runs it
//   corvanti-cli status [--json]        the server, its data volume and machine id, each client's entry
//   corvanti-cli repair [--clients ...] [--json]
//                                       puts right what status finds wanting, nothing else
//   corvanti-cli uninstall [--clients ...] [--purge --yes] [--json]
//                                       removes the container and the clients' entries; keeps
//                                       the data volume and machine id unless --purge --yes
//   corvanti-cli update check           asks the update endpoint for a newer release
//   corvanti-cli update install [--program PATH]
//                                       downloads it, checks its signature and puts it
//                                       in place of PATH (default: the installer beside this program)
//   corvanti-cli --compare-versions A B prints -1, 0 or 1 as version A comes before, with
//                                       or after B (the updater's rule; scripts/release asks it)
//   corvanti-cli --version              the product's name and version
//   corvanti-cli update settings        (not in the usage text) the built-in update
//                                       settings as one JSON line, for scripts/release
//
// Exit status (texts.hpp):
//   0  success: `call` printed the result JSON on one line on stdout; `install`
//      left the server healthy and registered with every chosen client
//   1  `call`: the command's error text is on stderr; `install`, `repair`,
//      `uninstall`: a step failed, named on stderr; `status`: drift found
//   2  bad command line, or the call was refused (unknown command,
//      undecodable arguments); nothing ran
//   3  everything else went well, but standard output could not be written
//      (a full disk, a closed descriptor); stderr names stdout and the error
//   4  `install`: the server is healthy, but a client could not be registered
//   5  `update`: no newer release; nothing was installed
//
// Everything printed as text has its control characters shown as escapes
// (\x1b, \u009b) and invalid UTF-8 as U+FFFD; JSON stays JSON.
#include <exception>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/commands.hpp"
#include "core/format.hpp"
#include "core/settings.hpp"
#if defined(_WIN32)
#include "platform/platform_texts.hpp"
#include "platform/win32/win32.hpp"
#endif
#include "install.hpp"
#include "report.hpp"
#include "terminal.hpp"
#include "texts.hpp"
#include "update.hpp"
#include "upkeep.hpp"

namespace corvanti::cli {
namespace {

int usage(Terminal& terminal) {
  terminal.error(text::kUsage);
  return kExitUsage;
}

int call(std::string_view name, std::string_view arguments, Terminal& terminal) {
  TerminalLog notes(terminal, platform::system_clock(), false);
  const Answer answer = build_command_table({.log = &notes}).call(name, arguments);
  switch (answer.kind) {
    case Answer::Kind::Success: terminal.json_line(answer.text); return kExitOk;
    case Answer::Kind::Failure: terminal.error(answer.text); return kExitFailed;
    case Answer::Kind::Refusal: break;
  }
  terminal.error(answer.text);
  return kExitUsage;
}

// install, status, repair and uninstall; with --json, the human lines go to
// standard error and one JSON object to standard output at the end.
int upkeep_verb(std::string_view verb, std::span<const std::string_view> given, Terminal& terminal) {
  std::vector<std::string_view> args;
  bool json = false;
  for (const auto arg : given) {
    if (arg == "--json") {
      json = true;
    } else {
      args.push_back(arg);
    }
  }
  std::optional<InstallOptions> install_options;
  std::optional<UpkeepOptions> upkeep_options;
  if (verb == "install") {
    auto parsed = parse_install_options(args);
    if (!parsed) return terminal.error(parsed.error()), usage(terminal);
    install_options = std::move(*parsed);
  } else {
    auto parsed = parse_upkeep_options(verb, args);
    if (!parsed) return terminal.error(parsed.error()), usage(terminal);
    upkeep_options = std::move(*parsed);
  }
  Terminal human(stderr, stderr, is_terminal(stderr));
  Terminal& shown = json ? human : terminal;
  std::optional<Report> report;
  if (json) report.emplace(verb);
  Report* r = report ? &*report : nullptr;
  int code = kExitFailed;
  if (verb == "install") code = install(*install_options, shown, r);
  if (verb == "status") code = status(shown, r);
  if (verb == "repair") code = repair(*upkeep_options, shown, r);
  if (verb == "uninstall") code = uninstall(*upkeep_options, shown, r);
  if (!report) return code;
  const bool changed = report->changed();
  std::string_view outcome = code == kExitOk ? (changed ? "changed" : "ok") : "failed";
  std::string_view meaning = code == kExitOk              ? (changed ? text::kMeaningChanged : text::kMeaningDone)
                             : code == kExitClientsFailed ? text::kMeaningClientsFailed
                                                          : text::kMeaningFailed;
  if (verb == "status") {
    outcome = code == kExitOk ? "ok" : "drift";
    meaning = code == kExitOk ? text::kMeaningHealthy : text::kMeaningDrift;
  }
  terminal.json_line(report->finish(code, outcome, meaning));
  return code;
}

int run(std::span<const std::string_view> args, Terminal& terminal) {
  if (args.empty()) return usage(terminal);
  const std::string_view verb = args[0];
  if (verb == "--version" && args.size() == 1) {
    terminal.line(fill(text::kVersion, {{"product", settings::kProductName}, {"version", settings::kVersion}}));
    return kExitOk;
  }
  if (verb == "list" && args.size() == 1) {
    for (const auto& name : build_command_table().names()) terminal.line(name);
    return kExitOk;
  }
  if (verb == "call" && (args.size() == 2 || args.size() == 3)) {
    return call(args[1], args.size() == 3 ? args[2] : "{}", terminal);
  }
  if (verb == "install" || verb == "status" || verb == "repair" || verb == "uninstall") {
    return upkeep_verb(verb, args.subspan(1), terminal);
  }
  if (verb == "update") return update(args.subspan(1), terminal);
  if (verb == "--compare-versions" && args.size() == 3) return compare_versions(args[1], args[2], terminal);
  return usage(terminal);
}

}  // namespace
}  // namespace corvanti::cli

int main(int argc, char** argv) {
  using namespace corvanti::cli;
#if defined(_WIN32)
  // Again here (a TLS callback did it first), so that a failure is seen.
  if (const DWORD error = corvanti::platform::win32::restrict_dll_search()) {
    std::fputs(corvanti::fill(corvanti::msg::dll_search::kRestrictFailed,
                              {{"error", corvanti::platform::win32::error_text(error)}})
                   .append("\n")
                   .c_str(),
               stderr);
    return kExitFailed;
  }
  // Bytes go out as they are (no CR added before LF), and the arguments are
  // taken as UTF-8 from the wide command line.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  (void)argc, (void)argv;
  const std::vector<std::string> wide_args = corvanti::platform::command_line_arguments();
  const std::vector<std::string_view> args(wide_args.begin(), wide_args.end());
#else
  const std::vector<std::string_view> args(argv + 1, argv + argc);
#endif
  Terminal terminal(stdout, stderr, is_terminal(stdout));
  int status = kExitFailed;
  try {
    status = run(args, terminal);
  } catch (const std::exception& e) {
    terminal.error(corvanti::fill(text::kUnexpected, {{"error", e.what()}}));
  }
  if (const auto error = terminal.finish()) {
    terminal.error(corvanti::fill(text::kOutputFailed, {{"error", *error}}));
    if (status == kExitOk) status = kExitOutputFailed;
  }
  return status;
}
