#include "install.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "commands/clients.hpp"
#include "commands/clients_texts.hpp"
#include "core/format.hpp"
#include "lifecycle/install.hpp"
#include "observer.hpp"
#include "texts.hpp"

namespace corvanti::cli {

namespace t = text;

std::expected<InstallOptions, std::string> clients_option(std::string_view verb, std::string_view value) {
  InstallOptions options;
  if (value == "all") return options;
  options.clients = InstallOptions::Clients::None;
  if (value == "none") return options;
  options.clients = InstallOptions::Clients::Listed;
  for (std::size_t start = 0;;) {
    const std::size_t comma = value.find(',', start);
    const std::string_view id = value.substr(start, comma == std::string_view::npos ? comma : comma - start);
    if (id.empty()) return std::unexpected(fill(t::kBadClients, {{"verb", verb}, {"value", value}}));
    if (!clients::find_client(id)) {
      return std::unexpected(
          fill(msg::clients::kUnknownClient, {{"client_id", id}, {"ids", clients::catalogue_ids()}}));
    }
    if (std::ranges::find(options.ids, id) == options.ids.end()) options.ids.emplace_back(id);
    if (comma == std::string_view::npos) return options;
    start = comma + 1;
  }
}

std::expected<InstallOptions, std::string> parse_install_options(std::span<const std::string_view> args) {
  std::optional<std::string_view> clients;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto value = clients_flag(args, i);
    if (!value) return std::unexpected(fill(t::kUnknownOption, {{"verb", "install"}, {"option", args[i]}}));
    if (clients) return std::unexpected(fill(t::kClientsTwice, {{"verb", "install"}}));
    clients = *value;
  }
  return clients ? clients_option("install", *clients) : InstallOptions{};
}

std::optional<std::string_view> clients_flag(std::span<const std::string_view> args, std::size_t& i) {
  constexpr std::string_view kFlag = "--clients";
  if (args[i] == kFlag) return i + 1 < args.size() ? args[++i] : "";
  if (args[i].starts_with(kFlag) && args[i].substr(kFlag.size()).starts_with('=')) {
    return args[i].substr(kFlag.size() + 1);
  }
  return std::nullopt;
}

int install(const InstallOptions& options, Terminal& terminal, Report* report) {
  TerminalLog log(terminal, platform::system_clock(), true);
  TerminalObserver observer(terminal, report);
  switch (lifecycle::install(options, platform::current_folders(), observer, log, platform::system_clock())) {
    case lifecycle::InstallResult::Complete: return kExitOk;
    case lifecycle::InstallResult::ClientsFailed: return kExitClientsFailed;
    case lifecycle::InstallResult::Failed: break;
  }
  return kExitFailed;
}

}  // namespace corvanti::cli
