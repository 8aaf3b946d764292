// The server's entry in each client after registration: inspection against
// what the writers write, removal from each file form (byte for byte), the
// refusals the writers share, and Claude Code through a fake `claude`.
#include <gtest/gtest.h>

#include <functional>

#include "commands/clients.hpp"
#include "commands/registrations.hpp"
#include "core/text.hpp"
#include "support.hpp"

namespace corvanti::clients {
namespace {

using nlohmann::json;
using test::FakeTools;
using test::read_file;
using test::shown;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;
using Calls = std::vector<std::vector<std::string>>;

using test::kFileClients;

// Fixture for the tests below. GoogleTest builds a new object for each test, so each starts with
// its own empty home and nothing placed by one test is seen by another. The helpers turn a client
// id into a path below that home, so the tests name clients rather than files.
class Registrations : public ::testing::Test {
 protected:
  TempDir home;
  // Built from home, so it has to be declared after it: members are initialised in declaration
  // order.
  platform::Folders folders{home.path(), home / ".config"};

  // Precondition: the id is a known client and has a path under these folders. The lookup result
  // is dereferenced directly, and value() throws when there is no path.
  fs::path path_of(const std::string& id) const { return find_client(id)->config_path(folders).value(); }
  // Makes the parent folders first, since a client's folder need not exist yet; calling it again
  // for the same client replaces the bytes.
  void place(const std::string& id, const std::string& bytes) const {
    fs::create_directories(path_of(id).parent_path());
    write_file(path_of(id), bytes);
  }
  // Runs the whole inspection and picks one row, so each call reads the files as they are at that
  // moment.
  EntryInspection inspected(const std::string& id) const {
    for (auto& row : inspect_entries(folders)) {
      if (row.client_id == id) return row;
    }
    // A fatal assertion cannot be used in a function that returns a value, so a missing row is
    // recorded as a failure and the caller goes on with a default row.
    ADD_FAILURE() << id << " not inspected";
    return {};
  }
  // Holds whether something was removed or nothing was there, or else the text of the error. The
  // three outcomes are kept apart because the tests expect different file contents after each.
  std::expected<Removal, std::string> remove(const std::string& id) const {
    return remove_entry(*find_client(id), path_of(id));
  }
  // Counts the configuration file itself as well, so 1 means that nothing else, such as a
  // temporary or backup file, lies in its folder. The folder must exist, or the iterator throws.
  std::size_t items_beside(const std::string& id) const {
    const fs::path folder = path_of(id).parent_path();
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }
};

// An object's members as text in the reverse of the order the library keeps.
std::string reversed_text(const json& object) {
  // The library keeps members sorted by key, so walking backwards gives an order that dump() would
  // not produce: {"type": "http", "url": "u"} becomes {"url": "u", "type": "http"}. Only the outer
  // members are turned round; nested values keep their sorted order.
  std::string text = "{";
  for (auto it = object.rbegin(); it != object.rend(); ++it) {
    // The text is longer than its opening brace once a member has been added, so the comma comes
    // before each member but the first. Dumping the key as JSON adds its quotes and escapes.
    text += (text.size() > 1 ? ", " : "") + json(it.key()).dump() + ": " + it.value().dump();
  }
  return text + "}";
}

// The result is still valid JSON, so a case built with it tests the kind of the root and not the
// parser.
std::string in_array(const std::string& text) { return "[" + text + "]"; }

// ---- inspection ----------------------------------------------------------------

TEST_F(Registrations, RowsFollowDetectionAndNothingIsWrittenOrRun) {
  // Stands in for the real programs and records each start, so the empty call list at the end
  // shows that inspection ran none of them.
  FakeTools fake;
  fs::create_directories(home / ".cursor");
  fs::create_directories(home / ".claude");
  const auto rows = inspect_entries(folders);
  const auto detected = detect_mcp_clients(folders);
  ASSERT_EQ(rows.size(), detected.size());
  ASSERT_EQ(rows.size(), 9u);
  // Compared index by index, so the order of the rows counts as well as their content. The
  // expected entry must be there for each client, whether or not it is installed.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].client_id, detected[i].id);
    EXPECT_EQ(rows[i].name, detected[i].name);
    EXPECT_EQ(rows[i].installed, detected[i].installed) << rows[i].client_id;
    EXPECT_EQ(rows[i].config_path, detected[i].config_path);
    EXPECT_EQ(rows[i].state, EntryState::Missing);
    EXPECT_TRUE(rows[i].expected) << rows[i].client_id;
    EXPECT_FALSE(rows[i].found);
    EXPECT_EQ(rows[i].error, "");
  }
  EXPECT_TRUE(rows[1].installed && rows[2].installed);
  EXPECT_EQ(*rows[1].expected, json::parse(R"({"type": "http", "url": "http://localhost:4100/mcp"})"));
  EXPECT_EQ(fake.calls(), Calls{});
  // Still just the two folders made above: inspection must not create the .config folder that the
  // folders value names.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), fs::directory_iterator()), 2);
  EXPECT_TRUE(fs::is_empty(home / ".cursor"));

  EXPECT_EQ(inspect_entries({home.path(), std::nullopt}).size(), 7u);  // the roaming rows are left out
  // With neither base folder known no client has a path, and the result is an empty list rather
  // than an error.
  EXPECT_TRUE(inspect_entries({std::nullopt, std::nullopt}).empty());
}

// Each client's document forms: one holding an entry (given as text) among
// other content, one with the container but no entry of this client's, and
// one whose container is of another kind than the writer's.
struct Form {
  std::vector<std::string> ids;
  // Takes the entry as text and not as a JSON value, because a value would lose the member order
  // that one of the cases depends on.
  std::function<std::string(const std::string&)> with;
  // These documents hold near misses, such as "corvanti-old", "Corvanti", or a name that is an
  // array, so that only an exact match on the key or name counts as the entry.
  std::string without;
  std::string other_kind;
};

// Covers all nine clients. In most the entry is a member of an object, under a path of one or two
// keys; for continue_dev it is an array element recognised by its "name", so there the container
// of another kind is an object instead of an array.
const std::vector<Form> kForms{
    {{"claude_desktop", "windsurf", "jetbrains", "amazon_q", "cursor"},
     [](const std::string& e) {
       return R"({"globalShortcut": "", "mcpServers": {"other": {"command": "x"}, "corvanti": )" + e + "}}";
     },
     R"({"mcpServers": {"corvanti-old": {"command": "x"}, "Corvanti": {}}})",
     R"({"mcpServers": [{"name": "corvanti"}]})"},
    {{"vscode"},
     [](const std::string& e) {
       return R"({"mcp": {"servers": {"corvanti": )" + e + R"(, "py": {"type": "stdio"}}}, "editor.fontSize": 14})";
     },
     R"({"mcpServers": {"corvanti": {}}, "mcp": {"servers": {}}})",  // the right entry in another client's place
     R"({"mcp": {"servers": [{"name": "corvanti"}]}})"},
    {{"zed"},
     [](const std::string& e) { return R"({"theme": "One", "context_servers": {"corvanti": )" + e + "}}"; },
     R"({"mcpServers": {"corvanti": {}}, "context_servers": {}})",
     R"({"context_servers": ["corvanti"]})"},
    {{"continue_dev"},
     [](const std::string& e) { return R"({"models": [], "mcpServers": [{"name": "other"}, )" + e + "]}"; },
     R"({"mcpServers": [{"name": "Corvanti"}, {"command": "corvanti"}, "corvanti", {"name": ["corvanti"]}]})",
     R"({"mcpServers": {"corvanti": {"name": "corvanti"}}})"},
    {{"claude_code"},
     [](const std::string& e) {
       return R"({"projects": {"/w": {"mcpServers": {}}}, "numStartups": 3, "mcpServers": {"corvanti": )" + e + "}}";
     },
     // A local-scope entry is not the user-scope one.
     R"({"projects": {"/w": {"mcpServers": {"corvanti": {"type": "http", "url": "http://localhost:4100/mcp"}}}}})",
     R"({"mcpServers": [{"name": "corvanti"}]})"},
};

TEST_F(Registrations, TheEntryIsComparedAsAValueInEachClientsPlace) {
  for (const auto& form : kForms) {
    for (const auto& id : form.ids) {
      // Taken from the row itself, so the variants below follow the client's own definition
      // instead of repeating it here.
      const json expected = *inspected(id).expected;
      json extra = expected;
      extra["disabled"] = true;
      json changed = expected;
      // begin() is the first member in key order: {"type": "http", "url": "u"} becomes {"type":
      // "changed", "url": "u"}. For continue_dev that member must not be "name", or the element
      // would no longer be recognised and the state would be Missing instead of Differs.
      changed.begin().value() = "changed";
      json fewer = expected;
      fewer.erase(fewer.begin());
      struct Case {
        std::string what;
        std::optional<std::string> bytes;  // nothing: no file
        EntryState state;
        // Set only when the entry differs. A written entry equals the expected one, so the row
        // does not repeat it.
        std::optional<json> found;
      } cases[] = {
          {"keys in another order", form.with(reversed_text(expected)), EntryState::Written, std::nullopt},
          {"a member more", form.with(extra.dump()), EntryState::Differs, extra},
          {"a value changed", form.with(changed.dump()), EntryState::Differs, changed},
          {"a member fewer", form.with(fewer.dump()), EntryState::Differs, fewer},
          {"no entry", form.without, EntryState::Missing, std::nullopt},
          {"container of another kind", form.other_kind, EntryState::Missing, std::nullopt},
          {"root not an object", in_array(form.with(expected.dump())), EntryState::Missing, std::nullopt},
          {"blank", " \n", EntryState::Missing, std::nullopt},
          {"no file", std::nullopt, EntryState::Missing, std::nullopt},
          {"invalid JSON", form.with(expected.dump()) + ",", EntryState::Unreadable, std::nullopt},
      };
      for (const auto& c : cases) {
        SCOPED_TRACE(id + ": " + c.what);
        std::error_code ec;
        // Each case starts without a file; otherwise "no file" would read what the "blank" case
        // left behind. The error code overload keeps a failed removal from throwing.
        fs::remove(path_of(id), ec);
        if (c.bytes) place(id, *c.bytes);
        const auto row = inspected(id);
        EXPECT_EQ(row.state, c.state);
        EXPECT_EQ(row.expected, expected);
        EXPECT_EQ(row.found, c.found);
        if (c.state == EntryState::Unreadable) {
          // Only the start is compared, since the rest is the parser's own message.
          EXPECT_TRUE(row.error.starts_with("File '" + shown(path_of(id)) + "' contains invalid JSON: ")) << row.error;
        } else {
          EXPECT_EQ(row.error, "");
        }
        if (c.bytes) {
          // Inspection only reads, so even a blank or invalid file must keep its exact bytes.
          EXPECT_EQ(read_file(path_of(id)), *c.bytes);
        }
      }
    }
  }
}

TEST_F(Registrations, WhatEachWriterWritesIsWrittenAndCanBeRemoved) {
  for (const auto& id : kFileClients) {
    SCOPED_TRACE(id);
    // Content the installer knows nothing about, with a nested null, to show that both writing and
    // removing carry it through unchanged in value.
    place(id, R"({"zzz": [1, {"b": null}]})");
    ASSERT_TRUE(configure_client(id, folders)->success);
    EXPECT_EQ(inspected(id).state, EntryState::Written);
    EXPECT_EQ(remove(id), Removal::Removed);
    EXPECT_EQ(inspected(id).state, EntryState::Missing);
    EXPECT_EQ(json::parse(read_file(path_of(id)))["zzz"], json::parse(R"([1, {"b": null}])"));
    // Registers again on top of what removal left, which shows that the writer accepts an emptied
    // container.
    ASSERT_TRUE(configure_client(id, folders)->success);
    EXPECT_EQ(inspected(id).state, EntryState::Written);
  }
}

TEST_F(Registrations, SeveralContinueEntriesDifferAndAreShownTogether) {
  const json ours = named_stdio_entry();
  // Both copies equal the expected entry, yet the state is Differs because there are two of them.
  // The row shows them as one array, without the unrelated "x" between them.
  place("continue_dev", json{{"mcpServers", {ours, {{"name", "x"}}, ours}}}.dump());
  const auto row = inspected("continue_dev");
  EXPECT_EQ(row.state, EntryState::Differs);
  EXPECT_EQ(row.found, json::array({ours, ours}));
}

TEST_F(Registrations, AnItemThatIsNotAFileIsUnreadable) {
  // Makes a folder where the file should be. It exists but cannot be read as a file, so the row
  // must say that reading failed, not that the entry is missing or the JSON invalid.
  fs::create_directories(path_of("zed"));
  const auto row = inspected("zed");
  EXPECT_EQ(row.state, EntryState::Unreadable);
  EXPECT_TRUE(row.error.starts_with("Failed to read '" + shown(path_of("zed")) + "': ")) << row.error;
}

// ---- removal from the files --------------------------------------------------------

TEST_F(Registrations, RemovalKeepsEverythingElseAndWritesTheWritersWay) {
  struct Case {
    std::vector<std::string> ids;
    // The text after removal pins the writers' format: two-space indent, keys sorted at each
    // level, non-ASCII characters such as "é" kept as they are, and no newline at the end.
    std::string before, after;
  } cases[] = {
      {{"claude_desktop", "windsurf", "jetbrains", "amazon_q"},
       R"({"mcpServers": {"other": {"command": "uvx", "args": ["srv"]}, )"
       R"("corvanti": {"command": "docker", "args": ["exec"], "env": {}}}, "globalShortcut": "é"})",
       "{\n"
       "  \"globalShortcut\": \"é\",\n"
       "  \"mcpServers\": {\n"
       "    \"other\": {\n"
       "      \"args\": [\n"
       "        \"srv\"\n"
       "      ],\n"
       "      \"command\": \"uvx\"\n"
       "    }\n"
       "  }\n"
       "}"},
      // The last entry: the container stays, empty.
      {{"cursor"},
       "{\n"
       "  \"mcpServers\": {\n"
       "    \"corvanti\": {\n"
       "      \"url\": \"http://localhost:9999/mcp\"\n"
       "    }\n"
       "  }\n"
       "}",
       "{\n"
       "  \"mcpServers\": {}\n"
       "}"},
      {{"vscode"},
       R"({"editor.fontSize": 14, "mcp": {"inputs": [], "servers": {"corvanti": {"type": "stdio"}, )"
       R"("py": {"command": "python"}}}})",
       "{\n"
       "  \"editor.fontSize\": 14,\n"
       "  \"mcp\": {\n"
       "    \"inputs\": [],\n"
       "    \"servers\": {\n"
       "      \"py\": {\n"
       "        \"command\": \"python\"\n"
       "      }\n"
       "    }\n"
       "  }\n"
       "}"},
      {{"zed"},
       R"({"theme": "One", "context_servers": {"corvanti": {"command": {"path": "docker"}}}})",
       "{\n"
       "  \"context_servers\": {},\n"
       "  \"theme\": \"One\"\n"
       "}"},
      // Every element named after the server goes; the rest keep their order.
      {{"continue_dev"},
       R"({"models": [{"title": "m"}], "mcpServers": [{"name": "other", "command": "x"}, {"name": "corvanti"}, 7, )"
       R"({"command": "docker", "name": "corvanti"}, {"name": "a"}]})",
       "{\n"
       "  \"mcpServers\": [\n"
       "    {\n"
       "      \"command\": \"x\",\n"
       "      \"name\": \"other\"\n"
       "    },\n"
       "    7,\n"
       "    {\n"
       "      \"name\": \"a\"\n"
       "    }\n"
       "  ],\n"
       "  \"models\": [\n"
       "    {\n"
       "      \"title\": \"m\"\n"
       "    }\n"
       "  ]\n"
       "}"},
  };
  for (const auto& c : cases) {
    for (const auto& id : c.ids) {
      SCOPED_TRACE(id);
      place(id, c.before);
      EXPECT_EQ(remove(id), Removal::Removed);
      EXPECT_EQ(read_file(path_of(id)), c.after);
      // A second time there is nothing to remove, and nothing is rewritten.
      EXPECT_EQ(remove(id), Removal::NotThere);
      EXPECT_EQ(read_file(path_of(id)), c.after);
      EXPECT_EQ(items_beside(id), 1u) << "a file was left beside the configuration";
    }
  }
}

TEST_F(Registrations, NothingToRemoveWritesAndCreatesNothing) {
  for (const auto& form : kForms) {
    for (const auto& id : form.ids) {
      // Its removal goes through the claude command instead of the file, and has its own tests
      // below.
      if (id == "claude_code") continue;
      SCOPED_TRACE(id);
      // Takes the first component of the path below home: home/.config/a/b.json would give
      // .config. Clearing that whole folder also drops what an earlier client in the loop placed
      // there, so the check that no folder was made starts from nothing.
      fs::remove_all(home / *path_of(id).lexically_relative(home.path()).begin());  // the client's top folder
      EXPECT_EQ(remove(id), Removal::NotThere);
      EXPECT_FALSE(fs::exists(path_of(id).parent_path())) << "the folder was made";
      // Blank text and a root that is not an object count as holding no entry, not as errors, and
      // are not tidied into "{}" either.
      for (const std::string& bytes : {form.without, form.other_kind, std::string("\n\t "), std::string("[]")}) {
        place(id, bytes);
        EXPECT_EQ(remove(id), Removal::NotThere) << bytes;
        EXPECT_EQ(read_file(path_of(id)), bytes);
        EXPECT_EQ(items_beside(id), 1u);
      }
    }
  }
}

TEST_F(Registrations, FilesTheWritersRefuseAreRefusedAndLeftAsTheyWere) {
  const std::string with_entry = R"({"mcpServers": {"corvanti": {"url": "x"}, "other": {}}})";
  const std::string write_tail = ". Check file permissions and disk space.";
  // Not valid JSON, in every client's file.
  for (const auto& id : kFileClients) {
    SCOPED_TRACE(id);
    // A comment line is enough to make the text invalid JSON. Parsing fails before any container
    // is looked up, so the same text serves clients that keep their entry elsewhere than in
    // "mcpServers".
    const std::string bytes = "// mine\n" + with_entry;
    place(id, bytes);
    const auto removed = remove(id);
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().starts_with("File '" + shown(path_of(id)) + "' contains invalid JSON: "))
        << removed.error();
    EXPECT_EQ(read_file(path_of(id)), bytes);
    EXPECT_EQ(items_beside(id), 1u);
  }

  const fs::path cursor = path_of("cursor");
  place("cursor", with_entry);
  // The folder stays writable, so the refusal has to come from the file's own mode.
  fs::permissions(cursor, fs::perms(0444));
  auto removed = remove("cursor");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "Failed to write '" + shown(cursor) + "': " + test::kPermissionDenied + write_tail);
  EXPECT_EQ(read_file(cursor), with_entry);
  // Read-only with nothing to remove: nothing to refuse either.
  fs::permissions(cursor, fs::perms(0644));
  place("cursor", "{}");
  fs::permissions(cursor, fs::perms(0444));
  EXPECT_EQ(remove("cursor"), Removal::NotThere);
  fs::permissions(cursor, fs::perms(0644));

  place("cursor", with_entry);
  // The second name lies in home, outside the client's folder, so the refusal must come from the
  // file's link count and not from what is beside it.
  fs::create_hard_link(cursor, home / "backup.json");
  removed = remove("cursor");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "Failed to write '" + shown(cursor) +
                                 "': it has 2 names (hard links), and replacing it would leave the old content under "
                                 "the other names" +
                                 write_tail);
  EXPECT_EQ(read_file(cursor), with_entry);
  EXPECT_EQ(read_file(home / "backup.json"), with_entry);
}

TEST_F(Registrations, AClientWithoutAWriterIsAnError) {
  // Built by hand to reach the branch for a client with no writer. The error comes before anything
  // is created, so home stays empty.
  const ClientDefinition odd{"odd", "Odd", Base::Profile, {"odd.json"}, Writer::None};
  EXPECT_EQ(remove_entry(odd, home / "odd.json").error(), "No configuration handler for 'odd'.");
  EXPECT_TRUE(fs::is_empty(home.path()));
}

// ---- Claude Code ---------------------------------------------------------------------

std::vector<std::string> remove_args(const std::string& scope) { return {"mcp", "remove", "corvanti", "-s", scope}; }

// The fake's answer to one scope's remove.
json scope_answer(const std::string& scope, int exit, const std::string& err = "", int signal = 0) {
  // Success prints a line on standard output; a failing exit leaves that empty and puts the reason
  // on standard error.
  json rule = test::answer("claude", remove_args(scope), exit == 0 ? "Removed MCP server corvanti\n" : "", err, exit);
  // Added on top of the exit code, so a rule with exit 0 and signal 9 prints its success line and
  // still has to count as a failure.
  if (signal != 0) rule["signal"] = signal;
  return rule;
}

json none_in(const std::string& scope) {
  // The project scope is named by its file and the others by their scope: "in .mcp.json" but "in
  // local scope". The exit code is 1, as for a corrupt file, so only the message can tell "nothing
  // there" from a real failure.
  const std::string where = scope == "project" ? ".mcp.json" : scope + " scope";
  return scope_answer(scope, 1, "No MCP server named \"corvanti\" in " + where + "\n");
}

TEST_F(Registrations, ClaudeCodeRemovesFromEveryScopeThroughItsCommand) {
  const std::string corrupt =
      "Claude configuration file at /h/.claude.json is corrupted: JSON Parse error\n"
      "The corrupted file has been backed up to: /h/.claude/backups/x\n";
  // A failure outweighs a removal in another scope, and the first failing scope is the one
  // reported. The text after "failed: " is the trimmed standard output, a space, then the trimmed
  // standard error. With empty output that leaves two spaces, and with empty error text a space at
  // the end.
  struct Case {
    std::string what;
    json rules;
    std::expected<Removal, std::string> outcome;
  } cases[] = {
      {"in no scope", json::array({none_in("local"), none_in("user"), none_in("project")}), Removal::NotThere},
      {"for the user", json::array({none_in("local"), scope_answer("user", 0), none_in("project")}), Removal::Removed},
      {"locally and in the project",
       json::array({scope_answer("local", 0), none_in("user"), scope_answer("project", 0)}), Removal::Removed},
      {"a corrupt file",
       json::array({scope_answer("local", 1, corrupt), scope_answer("user", 1, corrupt), none_in("project")}),
       std::unexpected("claude mcp remove corvanti -s local failed:  " + std::string(trim(corrupt)))},
      {"killed in the user scope, removed from the project",
       json::array({none_in("local"), scope_answer("user", 0, "", 9), scope_answer("project", 0)}),
       std::unexpected(std::string("claude mcp remove corvanti -s user failed: Removed MCP server corvanti "))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTools fake;
    fake.rules(c.rules);
    // The file holds an entry in each case, even where the fake reports none, so the outcome is
    // seen to follow the command's answers and not the file.
    place("claude_code", R"({"mcpServers": {"corvanti": {}}})");
    EXPECT_EQ(remove("claude_code"), c.outcome);
    // All three scopes are tried in this order, even after one has failed or been removed.
    EXPECT_EQ(fake.calls(), (Calls{{"claude", "mcp", "remove", "corvanti", "-s", "local"},
                                   {"claude", "mcp", "remove", "corvanti", "-s", "user"},
                                   {"claude", "mcp", "remove", "corvanti", "-s", "project"}}));
    // The command keeps its own file; the installer does not touch it.
    EXPECT_EQ(read_file(path_of("claude_code")), R"({"mcpServers": {"corvanti": {}}})");
  }
}

TEST_F(Registrations, ClaudeCodeWithoutItsCommandHasNothingToRemove) {
  FakeTools fake;
  fake.remove("claude");
  place("claude_code", R"({"mcpServers": {"corvanti": {}}})");
  // Without the command the result is NotThere although the file still holds an entry; the
  // installer does not edit the file in its place.
  EXPECT_EQ(remove("claude_code"), Removal::NotThere);
  EXPECT_EQ(fake.calls(), Calls{});

  // Found, then gone before the later scopes: that is a failure to say.
  FakeTools gone;
  // The answer for the local scope succeeds and also deletes the fake program, so the start for
  // the user scope finds nothing on the PATH.
  gone.rules(json::array({{{"program", "claude"},
                           {"args", remove_args("local")},
                           {"exit", 0},
                           {"remove_file", shown(gone.program("claude"))}}}));
  const auto removed = remove("claude_code");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(),
            "Failed to run 'claude mcp remove corvanti -s user': program 'claude' was not found on the PATH");
  // Only the first call is recorded, as the later ones had no program left to start. The removal
  // that did succeed is not reported as the outcome, since the other scopes could not be checked.
  EXPECT_EQ(gone.calls(), (Calls{{"claude", "mcp", "remove", "corvanti", "-s", "local"}}));
}

}  // namespace
}  // namespace corvanti::clients
