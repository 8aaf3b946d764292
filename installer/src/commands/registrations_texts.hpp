// Inspecting and removing the server's entry in the AI clients: the texts,
// byte for byte (a client without a handler: clients_texts.hpp).
// "{name}" marks a value filled in at run time (see core/format.hpp).
#pragma once

#include <string_view>

// {scope} is one of Claude Code's scopes: local, user or project.
namespace corvanti::msg::registrations {
inline constexpr std::string_view kClaudeRemoveStart = "Failed to run 'claude mcp remove corvanti -s {scope}': {error}";
inline constexpr std::string_view kClaudeRemoveFailed =
    "claude mcp remove corvanti -s {scope} failed: {stdout} {stderr}";
}  // namespace corvanti::msg::registrations
