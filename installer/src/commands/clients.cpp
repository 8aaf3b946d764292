#include "commands/clients.hpp"

#include <system_error>

#include "commands/clients_texts.hpp"
#include "commands/document.hpp"
#include "commands/runner.hpp"
#include "core/format.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace corvanti::clients {

namespace fs = std::filesystem;
namespace m = msg::clients;

std::optional<fs::path> ClientDefinition::config_path(const platform::Folders& folders) const {
  const auto& base_folder = base == Base::Profile ? folders.profile : folders.roaming;
  if (!base_folder) return std::nullopt;
  fs::path path = *base_folder;
  for (const auto& component : components) path /= component;
  return path;
}

std::vector<ClientDefinition> catalogue() {
  const auto row = [](std::string_view id, std::string_view name, Base base, std::vector<std::string> components,
                      Writer writer) {
    return ClientDefinition{std::string(id), std::string(name), base, std::move(components), writer};
  };
  std::vector<ClientDefinition> rows;
  rows.push_back(row("claude_desktop", m::kClaudeDesktop, Base::Roaming, {"Claude", "claude_desktop_config.json"},
                     Writer::StdioObject));
  rows.push_back(row("claude_code", m::kClaudeCode, Base::Profile, {".claude.json"}, Writer::ClaudeCode));
  rows.push_back(row("cursor", m::kCursor, Base::Profile, {".cursor", "mcp.json"}, Writer::UrlObject));
  rows.push_back(row("vscode", m::kVsCode, Base::Roaming, {"Code", "User", "settings.json"}, Writer::VsCode));
  rows.push_back(
      row("windsurf", m::kWindsurf, Base::Profile, {".codeium", "windsurf", "mcp_config.json"}, Writer::StdioObject));
  rows.push_back(
      row("continue_dev", m::kContinueDev, Base::Profile, {".continue", "config.json"}, Writer::ContinueDev));
  rows.push_back(row("zed", m::kZed, Base::Profile, {".config", "zed", "settings.json"}, Writer::Zed));
  rows.push_back(row("jetbrains", m::kJetBrains, Base::Profile, {".junie", "mcp", "mcp.json"}, Writer::StdioObject));
  rows.push_back(row("amazon_q", m::kAmazonQ, Base::Profile, {".aws", "amazonq", "mcp.json"}, Writer::StdioObject));
  return rows;
}

std::string catalogue_ids() {
  std::string ids;
  for (const auto& row : catalogue()) ids += (ids.empty() ? "" : ", ") + row.id;
  return ids;
}

std::optional<ClientDefinition> find_client(std::string_view id) {
  for (auto& row : catalogue()) {
    if (row.id == id) return std::move(row);
  }
  return std::nullopt;
}

// ---- detection ---------------------------------------------------------------

namespace {

// The name is looked for first: a file without it (most files, most of the
// time) needs no check that it is UTF-8.
bool mentions_server(const fs::path& path) {
  if (!document::item_exists(path)) return false;
  auto text = platform::read_file(path);
  return text && text->find(kEntryName) != std::string::npos && is_valid_utf8(*text);
}

bool looks_installed(const ClientDefinition& client, const fs::path& path) {
  if (client.id == "claude_code") {
    if (document::item_exists(path)) return true;
    std::error_code ec;
    return fs::is_directory(path.parent_path() / ".claude", ec);
  }
  const fs::path folder = path.parent_path();
  return !folder.empty() && document::item_exists(folder);
}

}  // namespace

Record to_record(const DetectedClient& client) {
  Record r = Record::object();
  r["id"] = client.id;
  r["name"] = client.name;
  r["installed"] = client.installed;
  r["config_path"] = client.config_path;
  r["already_configured"] = client.already_configured;
  return r;
}

std::vector<DetectedClient> detect_mcp_clients(const platform::Folders& folders) {
  std::vector<DetectedClient> found;
  for (const auto& client : catalogue()) {
    const auto path = client.config_path(folders);
    if (!path) continue;
    found.push_back(
        {client.id, client.name, looks_installed(client, *path), platform::path_text(*path), mentions_server(*path)});
  }
  return found;
}

// ---- entries -----------------------------------------------------------------

Json stdio_entry() { return {{"args", kLaunchArgs}, {"command", kLaunchCommand}, {"env", Json::object()}}; }

Json url_entry() { return {{"url", kServerUrl}}; }

Json typed_stdio_entry() { return {{"args", kLaunchArgs}, {"command", kLaunchCommand}, {"type", "stdio"}}; }

Json context_server_entry() {
  return {{"command", {{"args", kLaunchArgs}, {"env", Json::object()}, {"path", kLaunchCommand}}}};
}

Json named_stdio_entry() { return {{"args", kLaunchArgs}, {"command", kLaunchCommand}, {"name", kEntryName}}; }

bool is_named_entry(const Json& element) {
  if (!element.is_object()) return false;
  const auto name = element.find("name");
  return name != element.end() && name->is_string() && name->get_ref<const std::string&>() == kEntryName;
}

// ---- writers -----------------------------------------------------------------

namespace {

using Outcome = std::expected<void, std::string>;

// The document's root, which must be an object.
Outcome require_object(const Json& root) {
  if (!root.is_object()) return std::unexpected(std::string(m::kRootNotObject));
  return {};
}

// The member `key` of `object`, added as `empty` when absent; a present member
// of another kind than `empty` is refused with `error`, never replaced.
std::expected<Json*, std::string> member(Json& object, std::string_view key, const Json& empty,
                                         std::string_view error) {
  const std::string k(key);
  if (!object.contains(k)) object[k] = empty;
  Json& value = object[k];
  if (value.type() != empty.type()) return std::unexpected(std::string(error));
  return &value;
}

std::string_view not_object_text(std::string_view key) {
  return key == "context_servers" ? m::kContextServersNotObject : m::kMcpServersNotObject;
}

}  // namespace

Outcome write_object_container(const fs::path& path, std::string_view key, const Json& entry) {
  return document::update(path, key, [&](Json& root) -> Outcome {
    if (auto ok = require_object(root); !ok) return ok;
    auto container = member(root, key, Json::object(), not_object_text(key));
    if (!container) return std::unexpected(container.error());
    (**container)[std::string(kEntryName)] = entry;
    return {};
  });
}

Outcome write_vscode(const fs::path& path) {
  return document::update(path, "mcp", [](Json& root) -> Outcome {
    if (auto ok = require_object(root); !ok) return ok;
    auto mcp = member(root, "mcp", Json::object(), m::kMcpNotObject);
    if (!mcp) return std::unexpected(mcp.error());
    auto servers = member(**mcp, "servers", Json::object(), m::kMcpServersInMcpNotObject);
    if (!servers) return std::unexpected(servers.error());
    (**servers)[std::string(kEntryName)] = typed_stdio_entry();
    return {};
  });
}

Outcome write_continue_dev(const fs::path& path) {
  return document::update(path, "mcpServers", [](Json& root) -> Outcome {
    if (auto ok = require_object(root); !ok) return ok;
    auto list = member(root, "mcpServers", Json::array(), m::kContinueNotArray);
    if (!list) return std::unexpected(list.error());
    Json kept = Json::array();
    for (auto& element : **list) {
      if (!is_named_entry(element)) kept.push_back(std::move(element));
    }
    kept.push_back(named_stdio_entry());
    **list = std::move(kept);
    return {};
  });
}

Outcome register_claude_code() {
  for (const auto scope : kClaudeScopes) {
    (void)run_program("claude", {"mcp", "remove", std::string(kEntryName), "-s", std::string(scope)});
  }
  auto add = run_program(
      "claude", {"mcp", "add", "--transport", "http", std::string(kEntryName), "-s", "user", std::string(kServerUrl)});
  if (!add) {
    return std::unexpected(
        fill(m::kClaudeStart, {{"error", add.error()}, {"page", settings::kClaudeCodeDownloadPage}}));
  }
  if (!add->succeeded()) {
    return std::unexpected(
        fill(m::kClaudeAddFailed, {{"stdout", trim(add->stdout_text)}, {"stderr", trim(add->stderr_text)}}));
  }
  return {};
}

// ---- configuring ---------------------------------------------------------------

Record to_record(const ClientConfigResult& result) {
  Record r = Record::object();
  r["client_id"] = result.client_id;
  r["success"] = result.success;
  r["message"] = result.message;
  return r;
}

ClientConfigResult run_writer(const ClientDefinition& client, const fs::path& path) {
  Outcome outcome;
  switch (client.writer) {
    case Writer::StdioObject: outcome = write_object_container(path, "mcpServers", stdio_entry()); break;
    case Writer::UrlObject: outcome = write_object_container(path, "mcpServers", url_entry()); break;
    case Writer::Zed: outcome = write_object_container(path, "context_servers", context_server_entry()); break;
    case Writer::VsCode: outcome = write_vscode(path); break;
    case Writer::ContinueDev: outcome = write_continue_dev(path); break;
    case Writer::ClaudeCode: outcome = register_claude_code(); break;
    case Writer::None: return {client.id, false, fill(m::kNoHandler, {{"client_id", client.id}})};
  }
  if (!outcome) return {client.id, false, outcome.error()};
  return {client.id, true,
          fill(m::kConfigured, {{"display_name", client.name}, {"config_path", platform::path_text(path)}})};
}

std::expected<ClientConfigResult, std::string> configure_client(std::string_view id, const platform::Folders& folders) {
  const auto client = find_client(id);
  if (!client) {
    return std::unexpected(fill(m::kUnknownClient, {{"client_id", id}, {"ids", catalogue_ids()}}));
  }
  const auto path = client->config_path(folders);
  if (!path) return std::unexpected(fill(m::kNoConfigPath, {{"display_name", client->name}}));
  return run_writer(*client, *path);
}

std::vector<ClientConfigResult> configure_all_clients(const std::vector<std::string>& ids,
                                                      const platform::Folders& folders) {
  std::vector<ClientConfigResult> results;
  results.reserve(ids.size());
  for (const auto& id : ids) {
    auto result = configure_client(id, folders);
    results.push_back(result ? std::move(*result) : ClientConfigResult{id, false, std::move(result.error())});
  }
  return results;
}

}  // namespace corvanti::clients
