// `corvanti-cli update check` and `corvanti-cli update install`: the window's
// self-update from a terminal, through the same update component and the
// settings this program was built with.
#pragma once

#include <span>
#include <string_view>

#include "terminal.hpp"

namespace corvanti::cli {

// Runs `update ARGS...`; answers the process's exit status (texts.hpp).
int update(std::span<const std::string_view> args, Terminal& terminal);

// `--compare-versions A B`: prints -1, 0 or 1 as A comes before, with or after
// B in the updater's order of versions (the one rule scripts/release uses too).
int compare_versions(std::string_view a, std::string_view b, Terminal& terminal);

}  // namespace corvanti::cli
