// `corvanti-cli install`: the wizard's installation in the terminal (its
// steps in lifecycle/install.hpp).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lifecycle/install.hpp"
#include "report.hpp"
#include "terminal.hpp"

namespace corvanti::cli {

// --clients: all (the default), none, or the ids listed.
using InstallOptions = lifecycle::ClientChoice;

// The options after `install`; the error names what is wrong. Client ids are
// checked against the catalogue here, before anything runs.
std::expected<InstallOptions, std::string> parse_install_options(std::span<const std::string_view> args);

// The value of `--clients` for `verb`, checked as install checks it.
std::expected<InstallOptions, std::string> clients_option(std::string_view verb, std::string_view value);

// When args[i] is `--clients VALUE` or `--clients=VALUE`: its value, with `i`
// moved past it (an empty value when VALUE is missing).
std::optional<std::string_view> clients_flag(std::span<const std::string_view> args, std::size_t& i);

// Runs the installation; answers the process's exit status (texts.hpp).
// `report`, when given, receives the steps and changes for --json.
int install(const InstallOptions& options, Terminal& terminal, Report* report = nullptr);

}  // namespace corvanti::cli
