#include "update.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/format.hpp"
#include "core/settings.hpp"
#include "platform/platform.hpp"
#include "texts.hpp"
#include "update/updater.hpp"
#include "update/version.hpp"

namespace corvanti::cli {
namespace {

namespace t = text;

// The program `install` replaces: --program PATH, else the installer window
// program beside this one.
std::expected<std::filesystem::path, std::string> install_target(std::span<const std::string_view> options) {
  if (options.size() == 2 && options[0] == "--program" && !options[1].empty()) {
    return platform::path_from_utf8(options[1]);
  }
  if (options.size() == 1 && options[0].starts_with("--program=") && options[0].size() > 10) {
    return platform::path_from_utf8(options[0].substr(10));
  }
  if (!options.empty()) return std::unexpected(fill(t::kUpdateUnknownOption, {{"option", options[0]}}));
  auto self = platform::running_program();
  if (!self) return self;
  return self->parent_path() / (std::string(settings::kPackageName) + (settings::kOsFamily == "windows" ? ".exe" : ""));
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b, Terminal& terminal) {
  const auto first = update::parse_version(a);
  const auto second = update::parse_version(b);
  if (!first || !second) {
    terminal.error(fill(t::kNotAVersion, {{"value", !first ? a : b}}));
    terminal.error(t::kUsage);
    return kExitUsage;
  }
  const auto order = update::compare(*first, *second);
  terminal.line(order < 0 ? "-1" : order > 0 ? "1" : "0");
  return kExitOk;
}

int update(std::span<const std::string_view> args, Terminal& terminal) {
  // `update settings`: the built-in update settings as one JSON line, so that
  // scripts/release can check what a build would update from. Nothing is
  // fetched; not in the usage text.
  if (args.size() == 1 && args[0] == "settings") {
    const update::Settings s = update::built_in_settings();
    terminal.json_line(nlohmann::json{
        {"endpoint", s.endpoint},
        {"publicKey", s.public_key},
        {"caFile", s.extra_ca_file},
        {"version", s.current_version},
        {"target", s.target},
        {"arch", s.arch}}.dump());
    return kExitOk;
  }
  const bool check = args.size() == 1 && args[0] == "check";
  if (!check && (args.empty() || args[0] != "install")) {
    terminal.error(t::kUsage);
    return kExitUsage;
  }
  std::optional<std::filesystem::path> program;
  if (!check) {
    auto target = install_target(args.subspan(1));
    if (!target) {
      terminal.error(target.error());
      terminal.error(t::kUsage);
      return kExitUsage;
    }
    program = std::move(*target);
  }

  const update::Updater updater(update::built_in_settings());
  const std::string& running = updater.settings().current_version;
  const auto found = updater.check();
  if (!found) {
    terminal.error(fill(t::kError, {{"error", found.error()}}));
    return kExitFailed;
  }
  if (!*found) {
    terminal.line(fill(t::kUpToDate, {{"product", settings::kProductName}, {"version", running}}));
    return kExitNoUpdate;
  }
  const update::Release& release = **found;
  terminal.line(fill(t::kUpdateAvailable,
                     {{"product", settings::kProductName}, {"version", release.version}, {"current", running}}));
  if (!release.date.empty()) terminal.line(fill(t::kUpdateDate, {{"date", release.date}}));
  if (!release.notes.empty()) terminal.line(fill(t::kUpdateNotes, {{"notes", release.notes}}));
  if (check) return kExitOk;

  terminal.line(fill(t::kUpdateDownloading, {{"product", settings::kProductName}, {"version", release.version}}));
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  auto& clock = platform::system_clock();
  const auto package = updater.download(release, [&](const update::Event& e) {
    if (e.kind == update::Event::Kind::Started) total = e.content_length;
    if (e.kind != update::Event::Kind::Progress) return;
    received += e.chunk_length;
    const std::string shown = std::to_string(received);
    terminal.status(total ? fill(t::kUpdateReceived, {{"received", shown}, {"total", std::to_string(*total)}})
                          : fill(t::kUpdateReceivedOpen, {{"received", shown}}),
                    clock.now());
  });
  if (!package) {
    terminal.error(fill(t::kError, {{"error", package.error()}}));
    return kExitFailed;
  }
  terminal.line(fill(t::kUpdateVerified, {{"bytes", std::to_string(package->size())}}));
  const std::string shown_path = platform::path_text(*program);
  terminal.line(fill(t::kUpdateInstalling, {{"path", shown_path}}));
  if (auto installed = updater.install(*package, *program); !installed) {
    terminal.error(fill(t::kError, {{"error", installed.error()}}));
    return kExitFailed;
  }
  terminal.line(fill(t::kUpdateInstalled,
                     {{"product", settings::kProductName}, {"version", release.version}, {"path", shown_path}}));
  return kExitOk;
}

}  // namespace corvanti::cli
