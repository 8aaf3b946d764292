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

}  // namespace corvanti::cli
