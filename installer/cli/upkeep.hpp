// Looking after an installation from the terminal: `status`, `repair` and
// `uninstall` (their rules and steps in lifecycle/).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "install.hpp"
#include "report.hpp"
#include "terminal.hpp"

namespace corvanti::cli {

struct UpkeepOptions {
  InstallOptions clients;  // --clients; repair takes the installed ones, uninstall every one by default
  bool clients_given = false;
  bool purge = false;  // uninstall --purge
  bool yes = false;    // uninstall --yes
};

// The options after the verb (`--json` already taken out); the error names
// what is wrong. status takes none; repair --clients; uninstall --clients,
// --purge and --yes.
std::expected<UpkeepOptions, std::string> parse_upkeep_options(std::string_view verb,
                                                               std::span<const std::string_view> args);

// Each answers the process's exit status (texts.hpp); `report`, when given,
// receives the steps for --json.
int status(Terminal& terminal, Report* report);
int repair(const UpkeepOptions& options, Terminal& terminal, Report* report);
int uninstall(const UpkeepOptions& options, Terminal& terminal, Report* report);

}  // namespace corvanti::cli
