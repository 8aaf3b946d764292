// The server's entry in each AI client, after registration: whether it is
// still the one the writers write, and taking it out again. The catalogue,
// the entries and the writers are in clients.hpp.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/clients.hpp"
#include "core/json.hpp"
#include "platform/platform.hpp"

namespace corvanti::clients {

enum class EntryState {
  Written,     // equal, as a JSON value, to what the client's writer writes
  Differs,     // an entry under the server's name, but another value
  Missing,     // no entry under the server's name (no file, no container, a container of another kind)
  Unreadable,  // the file could not be read or is not valid JSON; `error` says why
};

struct EntryInspection {
  std::string client_id;
  std::string name;         // display name
  bool installed = false;   // as detect_mcp_clients decides
  std::string config_path;  // as messages show it
  EntryState state = EntryState::Missing;
  // The entry as found, when it Differs. Continue.dev: the one element named
  // after the server, or an array of all of them when there are several (the
  // writer leaves exactly one).
  std::optional<Json> found;
  std::optional<Json> expected;  // what the writer writes; nothing for a client without a writer
  std::string error;             // Unreadable only: the text naming the file
};

// One inspection per catalogue row whose path resolves, in catalogue order.
// Reads the file system only: no program is started and nothing is written.
//
// Where each entry is looked for: mcpServers.corvanti (the stdio and URL
// forms), context_servers.corvanti (Zed), mcp.servers.corvanti (VS Code), the
// elements of the mcpServers array named "corvanti" (Continue.dev). Claude
// Code's entry is the one its `claude mcp add ... -s user` keeps at the top
// level of the catalogue's file, mcpServers.corvanti in .claude.json in the
// profile, and is expected as {"type": "http", "url": kServerUrl}; the file is
// read rather than asked through `claude mcp get`, whose answer is text for
// people (and connects to the server first). Entries in Claude Code's local
// and project scopes are not looked at. A client without a writer is Missing,
// with nothing expected.
std::vector<EntryInspection> inspect_entries(const platform::Folders& folders);

enum class Removal { Removed, NotThere };

// Takes the server's entry out of the client's configuration at `path` and
// leaves everything else as it was; the file is rewritten the way the writers
// write it (see document::update: same lock, atomic replacement, refusals of
// read-only and hard-linked files, the same error texts naming the file).
// The container that held the entry stays, empty if it was the last one
// ("mcpServers": {}), and the file is never deleted. NotThere, with nothing
// written or created: a missing file, a blank one, no entry, or a container of
// another kind than the writer's. A file that is not valid JSON is an error
// and is left as it was.
//
// Claude Code, through its own command: `claude mcp remove corvanti -s SCOPE`
// for each of kClaudeScopes (path unused). Removed when any scope had it,
// NotThere when each one answered that it has no such server. `claude` not
// found on the PATH: NotThere, Claude Code not being installed. Any other
// failure (a remove that could not run, or that failed for another reason,
// such as a corrupt .claude.json) is an error, after every scope was tried.
// A client without a writer is an error (msg::clients::kNoHandler).
std::expected<Removal, std::string> remove_entry(const ClientDefinition& client, const std::filesystem::path& path);

}  // namespace corvanti::clients
