// `corvanti-cli install`: the wizard's installation in the terminal, through
// the same command table.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "terminal.hpp"

namespace corvanti::cli {

struct InstallOptions {
  enum class Clients {
    Installed,  // every client detected as installed (--clients all, the default)
    None,       // register with no client
    Listed,     // exactly `ids`, in order, each once
  };
  Clients clients = Clients::Installed;
  std::vector<std::string> ids;
};

// The options after `install`; the error names what is wrong. Client ids are
// checked against the catalogue here, before anything runs.
std::expected<InstallOptions, std::string> parse_install_options(std::span<const std::string_view> args);

// Runs the installation; answers the process's exit status (texts.hpp).
int install(const InstallOptions& options, Terminal& terminal);

}  // namespace corvanti::cli
