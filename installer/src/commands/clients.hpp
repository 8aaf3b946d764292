// AI clients: the catalogue of nine clients, detection of which are installed
// and already configured, and registration of the local MCP server in each.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "platform/platform.hpp"

namespace corvanti::clients {

// The name every client knows the server by, and its two forms.
inline constexpr std::string_view kEntryName = "corvanti";
inline constexpr std::string_view kServerUrl = "http://localhost:4100/mcp";
inline constexpr std::string_view kLaunchCommand = "docker";
inline const std::vector<std::string> kLaunchArgs{"exec", "-i", "corvanti-mcp", "node", "/app/dist/index.js"};

// The scopes Claude Code keeps servers in; registering clears all of them.
inline constexpr std::array<std::string_view, 3> kClaudeScopes{"local", "user", "project"};

enum class Base { Profile, Roaming };

// How a client's configuration is registered.
enum class Writer {
  StdioObject,  // mcpServers.corvanti = stdio entry
  UrlObject,    // mcpServers.corvanti = URL entry
  VsCode,       // mcp.servers.corvanti = typed stdio entry
  Zed,          // context_servers.corvanti = context-server entry
  ContinueDev,  // mcpServers[] gains a named stdio entry
  ClaudeCode,   // through the client's own `claude` command
  None,         // no handler (no catalogued client has this)
};

struct ClientDefinition {
  std::string id;
  std::string name;  // display name
  Base base;
  std::vector<std::string> components;  // below the base folder
  Writer writer;

  // The configuration file, or nothing when the base folder is unknown.
  std::optional<std::filesystem::path> config_path(const platform::Folders& folders) const;
};

// The nine clients in their fixed order, built on every call.
std::vector<ClientDefinition> catalogue();

// The row whose id is byte-for-byte `id`.
std::optional<ClientDefinition> find_client(std::string_view id);

struct DetectedClient {
  std::string id;
  std::string name;
  bool installed = false;
  std::string config_path;
  bool already_configured = false;
};

Record to_record(const DetectedClient& client);

// One element per catalogue row whose path resolves, in catalogue order.
// Reads the file system only.
std::vector<DetectedClient> detect_mcp_clients(const platform::Folders& folders);

struct ClientConfigResult {
  std::string client_id;
  bool success = false;
  std::string message;
};

Record to_record(const ClientConfigResult& result);

// The entries as written, keys in the order the clients expect them.
Json stdio_entry();
Json url_entry();
Json typed_stdio_entry();
Json context_server_entry();
Json named_stdio_entry();

// True when an element of Continue.dev's server list is the server's entry:
// an object whose "name" is kEntryName.
bool is_named_entry(const Json& element);

// The writers; each answers nothing or its error text and writes nothing on
// failure.
std::expected<void, std::string> write_object_container(const std::filesystem::path& path, std::string_view key,
                                                        const Json& entry);
std::expected<void, std::string> write_vscode(const std::filesystem::path& path);
std::expected<void, std::string> write_continue_dev(const std::filesystem::path& path);
std::expected<void, std::string> register_claude_code();

// The ids of the catalogue, joined with ", ".
std::string catalogue_ids();

// Runs the client's writer on the resolved path and words the outcome.
ClientConfigResult run_writer(const ClientDefinition& client, const std::filesystem::path& path);

// Configures one client. Fails only for an unknown id or an unresolvable path;
// every later failure is a result with success false.
std::expected<ClientConfigResult, std::string> configure_client(std::string_view id, const platform::Folders& folders);

// One result per id, in the given order; never fails.
std::vector<ClientConfigResult> configure_all_clients(const std::vector<std::string>& ids,
                                                      const platform::Folders& folders);

}  // namespace corvanti::clients
