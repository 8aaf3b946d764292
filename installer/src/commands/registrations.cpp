#include "commands/registrations.hpp"

#include <utility>

#include "commands/clients_texts.hpp"
#include "commands/document.hpp"
#include "commands/registrations_texts.hpp"
#include "commands/runner.hpp"
#include "core/format.hpp"
#include "core/text.hpp"

namespace corvanti::clients {

namespace fs = std::filesystem;

namespace {

// Where a writer keeps the entry, and the entry it writes there.
struct Place {
  std::vector<std::string> containers;  // the path of members from the root to the container
  bool list = false;                    // the container is an array of named entries
  Json entry;
};

// What `claude mcp add --transport http corvanti -s user URL` keeps.
Json claude_user_entry() { return {{"type", "http"}, {"url", kServerUrl}}; }

std::optional<Place> place_of(Writer writer) {
  switch (writer) {
    case Writer::StdioObject: return Place{{"mcpServers"}, false, stdio_entry()};
    case Writer::UrlObject: return Place{{"mcpServers"}, false, url_entry()};
    case Writer::VsCode: return Place{{"mcp", "servers"}, false, typed_stdio_entry()};
    case Writer::Zed: return Place{{"context_servers"}, false, context_server_entry()};
    case Writer::ContinueDev: return Place{{"mcpServers"}, true, named_stdio_entry()};
    case Writer::ClaudeCode: return Place{{"mcpServers"}, false, claude_user_entry()};
    case Writer::None: return std::nullopt;
  }
  return std::nullopt;
}

// The container the entry belongs in, when the document has it and it is of
// the writer's kind.
Json* container_of(Json& root, const Place& place) {
  Json* at = &root;
  for (const auto& key : place.containers) {
    if (!at->is_object()) return nullptr;
    const auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  const bool fits = place.list ? at->is_array() : at->is_object();
  return fits ? at : nullptr;
}

// The entry under the server's name, if any; for a list with several named
// after the server, all of them as an array.
std::optional<Json> entry_in(Json& root, const Place& place) {
  Json* container = container_of(root, place);
  if (!container) return std::nullopt;
  if (!place.list) {
    const auto it = container->find(std::string(kEntryName));
    if (it == container->end()) return std::nullopt;
    return *it;
  }
  Json named = Json::array();
  for (const auto& element : *container) {
    if (is_named_entry(element)) named.push_back(element);
  }
  if (named.empty()) return std::nullopt;
  if (named.size() == 1) return std::move(named[0]);
  return named;
}

// Takes the entry out of the document; false when it has none.
bool erase_entry(Json& root, const Place& place) {
  Json* container = container_of(root, place);
  if (!container) return false;
  if (!place.list) return container->erase(std::string(kEntryName)) > 0;
  Json kept = Json::array();
  for (auto& element : *container) {
    if (!is_named_entry(element)) kept.push_back(std::move(element));
  }
  const bool removed = kept.size() != container->size();
  *container = std::move(kept);
  return removed;
}

void inspect(EntryInspection& row, const Place& place, const fs::path& path) {
  auto document = document::read_document(path);
  if (!document) {
    row.state = EntryState::Unreadable;
    row.error = std::move(document.error());
    return;
  }
  auto found = entry_in(*document, place);
  if (!found) {
    row.state = EntryState::Missing;
  } else if (*found == place.entry) {
    row.state = EntryState::Written;
  } else {
    row.state = EntryState::Differs;
    row.found = std::move(found);
  }
}

std::expected<Removal, std::string> remove_from_file(const fs::path& path, const Place& place) {
  // Nothing to take out of a file that is not there; update would make it.
  if (!document::item_exists(path)) return Removal::NotThere;
  bool absent = false;
  auto done = document::update(path, place.containers.front(), [&](Json& root) -> std::expected<void, std::string> {
    if (erase_entry(root, place)) return {};
    absent = true;
    return std::unexpected(std::string());  // a failed change writes nothing
  });
  if (absent) return Removal::NotThere;
  if (!done) return std::unexpected(std::move(done.error()));
  return Removal::Removed;
}

// What `claude mcp remove` says on standard error for a scope without the
// server: `No MCP server named "corvanti" in user scope`.
constexpr std::string_view kClaudeHasNoSuchServer = "No MCP server named";

std::expected<Removal, std::string> remove_from_claude_code() {
  namespace m = msg::registrations;
  if (!platform::find_program("claude")) return Removal::NotThere;
  bool removed = false;
  std::optional<std::string> failure;
  for (const auto scope : kClaudeScopes) {
    auto run = run_program("claude", {"mcp", "remove", std::string(kEntryName), "-s", std::string(scope)});
    if (!run) {
      if (!failure) failure = fill(m::kClaudeRemoveStart, {{"scope", scope}, {"error", run.error()}});
    } else if (run->succeeded()) {
      removed = true;
    } else if (run->stderr_text.find(kClaudeHasNoSuchServer) == std::string::npos && !failure) {
      failure = fill(m::kClaudeRemoveFailed,
                     {{"scope", scope}, {"stdout", trim(run->stdout_text)}, {"stderr", trim(run->stderr_text)}});
    }
  }
  if (failure) return std::unexpected(std::move(*failure));
  return removed ? Removal::Removed : Removal::NotThere;
}

}  // namespace

std::vector<EntryInspection> inspect_entries(const platform::Folders& folders) {
  std::vector<EntryInspection> rows;
  for (auto& detected : detect_mcp_clients(folders)) {
    const auto client = find_client(detected.id);
    const auto path = client->config_path(folders);
    EntryInspection row;
    row.client_id = std::move(detected.id);
    row.name = std::move(detected.name);
    row.installed = detected.installed;
    row.config_path = std::move(detected.config_path);
    if (const auto place = place_of(client->writer)) {
      row.expected = place->entry;
      inspect(row, *place, *path);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<Removal, std::string> remove_entry(const ClientDefinition& client, const fs::path& path) {
  if (client.writer == Writer::ClaudeCode) return remove_from_claude_code();
  const auto place = place_of(client.writer);
  if (!place) return std::unexpected(fill(msg::clients::kNoHandler, {{"client_id", client.id}}));
  return remove_from_file(path, *place);
}

}  // namespace corvanti::clients
