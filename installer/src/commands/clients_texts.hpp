// The AI client catalogue, detection and configuration writers: their texts,
// byte for byte.
// "{name}" marks a value filled in at run time (see core/format.hpp).
#pragma once

#include <string_view>

namespace corvanti::msg::clients {
// Display names, in catalogue order.
inline constexpr std::string_view kClaudeDesktop = "Claude Desktop";
inline constexpr std::string_view kClaudeCode = "Claude Code";
inline constexpr std::string_view kCursor = "Cursor";
inline constexpr std::string_view kVsCode = "VS Code";
inline constexpr std::string_view kWindsurf = "Windsurf";
inline constexpr std::string_view kContinueDev = "Continue.dev";
inline constexpr std::string_view kZed = "Zed";
inline constexpr std::string_view kJetBrains = "JetBrains";
inline constexpr std::string_view kAmazonQ = "Amazon Q";

// Configuring one client. {ids} is the catalogue's ids joined with ", ".
inline constexpr std::string_view kUnknownClient = "Unknown client '{client_id}'. Valid IDs: {ids}";
inline constexpr std::string_view kNoConfigPath = "Could not determine config path for '{display_name}' on this OS.";
inline constexpr std::string_view kNoHandler = "No configuration handler for '{client_id}'.";
inline constexpr std::string_view kConfigured =
    "{display_name} configured successfully. Config written to: {config_path}";

// The file writers.
inline constexpr std::string_view kRootNotObject = "Config file root is not a JSON object.";
inline constexpr std::string_view kMcpServersNotObject = "mcpServers is not a JSON object.";
inline constexpr std::string_view kContextServersNotObject = "context_servers is not a JSON object.";
inline constexpr std::string_view kMcpNotObject = "mcp is not a JSON object.";
inline constexpr std::string_view kMcpServersInMcpNotObject = "mcp.servers is not a JSON object.";
inline constexpr std::string_view kContinueNotArray = "mcpServers is not a JSON array in Continue.dev config.";

// Claude Code, through its own command.
inline constexpr std::string_view kClaudeStart =
    "Failed to run 'claude mcp add': {error}. Is Claude Code installed? Install from {page}";
inline constexpr std::string_view kClaudeAddFailed = "claude mcp add failed: {stdout} {stderr}";
}  // namespace corvanti::msg::clients
