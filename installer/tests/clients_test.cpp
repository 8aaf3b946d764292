// AI clients: the catalogue, detection, the file writers (checked byte for byte
// against the fixtures in fixtures/clients), Claude Code through a fake
// `claude`, and the two configure commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "app/commands.hpp"
#include "commands/clients.hpp"
#include "support.hpp"

namespace corvanti::clients {
namespace {

using nlohmann::json;
using test::FakeTools;
using test::read_file;
using test::ScopedEnv;
using test::shown;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;
using Calls = std::vector<std::vector<std::string>>;

using test::kFileClients;
const std::string kUnknownTail =
    "'. Valid IDs: claude_desktop, claude_code, cursor, vscode, windsurf, continue_dev, zed, jetbrains, amazon_q";
const std::string kInvalidJsonTail = ". Please fix the JSON manually or back up and delete the file, then retry.";

// A profile folder of its own, with the roaming folder at its usual place.
class Clients : public ::testing::Test {
 protected:
  TempDir home;
  platform::Folders folders{home.path(), home / ".config"};

  fs::path path_of(const std::string& id) const { return find_client(id)->config_path(folders).value(); }
  std::string name_of(const std::string& id) const { return find_client(id)->name; }
  ClientConfigResult configure(const std::string& id) const { return configure_client(id, folders).value(); }
  std::string configured_text(const std::string& id) const {
    return name_of(id) + " configured successfully. Config written to: " + shown(path_of(id));
  }
  DetectedClient detected(const std::string& id) const {
    for (const auto& c : detect_mcp_clients(folders)) {
      if (c.id == id) return c;
    }
    ADD_FAILURE() << id << " not detected";
    return {};
  }
};

// ---- catalogue -----------------------------------------------------------------

TEST_F(Clients, TheCatalogueHasNineRowsInOrderWithTheirLinuxPaths) {
  struct Row {
    std::string id, name, path;
  } rows[] = {
      {"claude_desktop", "Claude Desktop", ".config/Claude/claude_desktop_config.json"},
      {"claude_code", "Claude Code", ".claude.json"},
      {"cursor", "Cursor", ".cursor/mcp.json"},
      {"vscode", "VS Code", ".config/Code/User/settings.json"},
      {"windsurf", "Windsurf", ".codeium/windsurf/mcp_config.json"},
      {"continue_dev", "Continue.dev", ".continue/config.json"},
      {"zed", "Zed", ".config/zed/settings.json"},
      {"jetbrains", "JetBrains", ".junie/mcp/mcp.json"},
      {"amazon_q", "Amazon Q", ".aws/amazonq/mcp.json"},
  };
  const auto rows_now = catalogue();
  ASSERT_EQ(rows_now.size(), std::size(rows));
  for (std::size_t i = 0; i < rows_now.size(); ++i) {
    EXPECT_EQ(rows_now[i].id, rows[i].id);
    EXPECT_EQ(rows_now[i].name, rows[i].name);
    EXPECT_EQ(rows_now[i].config_path(folders), home / rows[i].path) << rows[i].id;
  }
  // The roaming rows follow the roaming folder, wherever it is.
  const platform::Folders elsewhere{home.path(), home / "roam"};
  EXPECT_EQ(find_client("vscode")->config_path(elsewhere), home / "roam/Code/User/settings.json");
  EXPECT_EQ(find_client("claude_desktop")->config_path(elsewhere), home / "roam/Claude/claude_desktop_config.json");
  EXPECT_EQ(find_client("zed")->config_path(elsewhere), home / ".config/zed/settings.json");
}

TEST_F(Clients, LookupIsByExactId) {
  EXPECT_TRUE(find_client("cursor"));
  for (const char* id : {"Cursor", "cursor ", " cursor", "CURSOR", "", "cursor\n", "claude"}) {
    EXPECT_FALSE(find_client(id)) << id;
  }
}

#if !defined(_WIN32)
TEST(ClientsFolders, TheCurrentFoldersComeFromHomeAndXdgConfigHome) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  {
    ScopedEnv x("XDG_CONFIG_HOME", (home / "xdg").string());
    EXPECT_EQ(find_client("vscode")->config_path(platform::current_folders()), home / "xdg/Code/User/settings.json");
    EXPECT_EQ(find_client("cursor")->config_path(platform::current_folders()), home / ".cursor/mcp.json");
  }
  for (const std::optional<std::string>& xdg :
       {std::optional<std::string>(), std::optional<std::string>("relative/x"), std::optional<std::string>("")}) {
    ScopedEnv x("XDG_CONFIG_HOME", xdg);
    EXPECT_EQ(find_client("claude_desktop")->config_path(platform::current_folders()),
              home / ".config/Claude/claude_desktop_config.json");
  }
}
#endif

// ---- detection -------------------------------------------------------------------

TEST_F(Clients, AnEmptyProfileGivesNineRowsNoneInstalledOrConfigured) {
  const auto found = detect_mcp_clients(folders);
  ASSERT_EQ(found.size(), 9u);
  const auto rows = catalogue();
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].id, rows[i].id);
    EXPECT_EQ(found[i].name, rows[i].name);
    EXPECT_EQ(found[i].config_path, shown(*rows[i].config_path(folders)));
    EXPECT_FALSE(found[i].installed) << found[i].id;
    EXPECT_FALSE(found[i].already_configured) << found[i].id;
  }
}

TEST_F(Clients, InstalledMeansTheConfigurationFolderExists) {
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> make;
    std::string id;
    bool installed;
  } cases[] = {
    {"empty .cursor folder", [](auto& h) { fs::create_directory(h / ".cursor"); }, "cursor", true},
    {".cursor is a file", [](auto& h) { write_file(h / ".cursor", ""); }, "cursor", true},
#if !defined(_WIN32)
    {".cursor links to a folder",
     [](auto& h) {
       fs::create_directory(h / "real");
       fs::create_directory_symlink(h / "real", h / ".cursor");
     },
     "cursor", true},
    {".cursor links to nothing", [](auto& h) { fs::create_directory_symlink(h / "gone", h / ".cursor"); }, "cursor",
     false},
#endif
    {"Code without User", [](auto& h) { fs::create_directories(h / ".config/Code"); }, "vscode", false},
    {"Code/User", [](auto& h) { fs::create_directories(h / ".config/Code/User"); }, "vscode", true},
    {"Claude folder", [](auto& h) { fs::create_directories(h / ".config/Claude"); }, "claude_desktop", true},
    {".junie without mcp", [](auto& h) { fs::create_directories(h / ".junie"); }, "jetbrains", false},
    {".junie/mcp", [](auto& h) { fs::create_directories(h / ".junie/mcp"); }, "jetbrains", true},
    {".aws/amazonq", [](auto& h) { fs::create_directories(h / ".aws/amazonq"); }, "amazon_q", true},
    {".codeium/windsurf", [](auto& h) { fs::create_directories(h / ".codeium/windsurf"); }, "windsurf", true},
    {".continue", [](auto& h) { fs::create_directories(h / ".continue"); }, "continue_dev", true},
    {".config/zed", [](auto& h) { fs::create_directories(h / ".config/zed"); }, "zed", true},
    {".claude folder only", [](auto& h) { fs::create_directory(h / ".claude"); }, "claude_code", true},
    {".claude is a file", [](auto& h) { write_file(h / ".claude", "x"); }, "claude_code", false},
#if !defined(_WIN32)
    {".claude links to a folder",
     [](auto& h) {
       fs::create_directory(h / "c");
       fs::create_directory_symlink(h / "c", h / ".claude");
     },
     "claude_code", true},
#endif
    {".claude.json only", [](auto& h) { write_file(h / ".claude.json", "{}"); }, "claude_code", true},
#if !defined(_WIN32)
    {".claude.json links to nothing", [](auto& h) { fs::create_symlink(h / "gone.json", h / ".claude.json"); },
     "claude_code", false},
#endif
  };
  for (const auto& c : cases) {
    TempDir h;
    c.make(h.path());
    const platform::Folders f{h.path(), h / ".config"};
    const auto found = detect_mcp_clients(f);
    ASSERT_EQ(found.size(), 9u);
    for (const auto& row : found) {
      // Only the client the case is about may change.
      EXPECT_EQ(row.installed, row.id == c.id && c.installed) << c.what << ": " << row.id;
      EXPECT_FALSE(row.already_configured) << c.what;
    }
  }
}

TEST_F(Clients, AlreadyConfiguredMeansTheTextMentionsTheServerInLowerCase) {
  struct Case {
    std::string bytes;
    bool configured;
  } cases[] = {
      {R"({"mcpServers": {"corvanti": {}}})", true},
      {"// corvanti was here\n{}", true},                    // in a comment: still counted
      {R"({"note": "see http://corvanti.example"})", true},  // in an unrelated value
      {"not json at all, corvanti", true},
      {R"({"mcpServers": {"Corvanti": {}}})", false},  // capital C only
      {R"({"CORVANTI": 1})", false},
      {"{\"corvanti\": \"caf\xE9\"}", false},   // not UTF-8
      {"\xEF\xBB\xBF{\"corvanti\": 1}", true},  // a byte-order mark is valid UTF-8
      {"", false},
  };
  for (const auto& c : cases) {
    fs::create_directories(path_of("cursor").parent_path());
    write_file(path_of("cursor"), c.bytes);
    const auto row = detected("cursor");
    EXPECT_EQ(row.already_configured, c.configured) << c.bytes;
    EXPECT_TRUE(row.installed);
  }
#if !defined(_WIN32)
  // Links are followed.
  write_file(home / "real.json", "{\"corvanti\": 1}");
  fs::remove(path_of("cursor"));
  fs::create_symlink(home / "real.json", path_of("cursor"));
  EXPECT_TRUE(detected("cursor").already_configured);
#endif
  // A folder in the file's place is not a configuration.
  fs::create_directories(path_of("zed"));
  EXPECT_FALSE(detected("zed").already_configured);
  // Configured without being installed: the two are decided apart.
  write_file(home / ".claude.json", "{\"mcpServers\": {\"corvanti\": {}}}");
  EXPECT_TRUE(detected("claude_code").installed);
  EXPECT_TRUE(detected("claude_code").already_configured);
}

TEST_F(Clients, DetectionReadsFilesFreshAndChangesNothing) {
  FakeTools fake;
  EXPECT_FALSE(detected("vscode").already_configured);
  ASSERT_TRUE(configure("vscode").success);
  EXPECT_TRUE(detected("vscode").already_configured);
  EXPECT_TRUE(detected("vscode").installed);
  const std::string after = read_file(path_of("vscode"));
  detect_mcp_clients(folders);
  EXPECT_EQ(read_file(path_of("vscode")), after);
  EXPECT_EQ(fake.calls(), Calls{});  // no program is started
}

TEST_F(Clients, RowsWhoseBaseFolderIsUnknownAreLeftOut) {
  auto ids = [](const std::vector<DetectedClient>& found) {
    std::vector<std::string> out;
    for (const auto& c : found) out.push_back(c.id);
    return out;
  };
  EXPECT_EQ(
      ids(detect_mcp_clients({home.path(), std::nullopt})),
      (std::vector<std::string>{"claude_code", "cursor", "windsurf", "continue_dev", "zed", "jetbrains", "amazon_q"}));
  EXPECT_EQ(ids(detect_mcp_clients({std::nullopt, home / ".config"})),
            (std::vector<std::string>{"claude_desktop", "vscode"}));
  EXPECT_EQ(ids(detect_mcp_clients({std::nullopt, std::nullopt})), std::vector<std::string>{});
}

TEST(ClientsRecords, KeysInOrderWithPathsEscapedAndMadeValid) {
  const DetectedClient row{"cursor", "Cursor", true, "C:\\Users\\ana\\.cursor\\mcp.json", false};
  EXPECT_EQ(to_compact_text(to_record(row)),
            R"({"id":"cursor","name":"Cursor","installed":true,)"
            R"("config_path":"C:\\Users\\ana\\.cursor\\mcp.json","already_configured":false})");
  EXPECT_EQ(to_compact_text(to_record(ClientConfigResult{"zed", false, "x \"y\""})),
            R"({"client_id":"zed","success":false,"message":"x \"y\""})");
#if !defined(_WIN32)
  // A profile path that is not valid text is shown with U+FFFD.
  TempDir dir;
  const fs::path odd = dir / "ana\xE9";
  fs::create_directory(odd);
  const auto found = detect_mcp_clients({odd, odd / ".config"});
  EXPECT_EQ(found.at(2).config_path, dir.path().string() + "/ana\xEF\xBF\xBD/.cursor/mcp.json");
#endif
}

// ---- file writers: before/after fixtures -----------------------------------------

// fixtures/clients/<form>/<case>.before.json is placed as the client's file
// (no before file: neither the file nor its folder exists); after configuring,
// the file must be <case>.after.json byte for byte, and again after a second run.
TEST_F(Clients, EachWriterTurnsEveryFixtureIntoItsExpectedFile) {
  const std::map<std::string, std::vector<std::string>> forms{
      {"stdio", {"claude_desktop", "windsurf", "jetbrains", "amazon_q"}},
      {"url", {"cursor"}},
      {"vscode", {"vscode"}},
      {"zed", {"zed"}},
      {"continue_dev", {"continue_dev"}},
  };
  int checked = 0;
  for (const auto& [form, ids] : forms) {
    const fs::path folder = fs::path(CLIENT_FIXTURES_DIR) / form;
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    std::vector<fs::path> afters;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().string().ends_with(".after.json")) afters.push_back(e.path());
    }
    std::sort(afters.begin(), afters.end());
    for (const auto& after_file : afters) {
      const std::string name = after_file.filename().string();
      const fs::path before_file = folder / (name.substr(0, name.size() - 11) + ".before.json");
      const std::string after = read_file(after_file);
      for (const auto& id : ids) {
        SCOPED_TRACE(form + "/" + name + " as " + id);
        TempDir h;
        const platform::Folders f{h.path(), h / ".config"};
        const fs::path path = find_client(id)->config_path(f).value();
        if (fs::exists(before_file)) {
          fs::create_directories(path.parent_path());
          fs::copy_file(before_file, path);
        }
        for (int run = 0; run < 2; ++run) {
          const auto result = configure_client(id, f);
          ASSERT_TRUE(result);
          EXPECT_TRUE(result->success) << result->message;
          EXPECT_EQ(result->client_id, id);
          EXPECT_EQ(result->message,
                    find_client(id)->name + " configured successfully. Config written to: " + shown(path));
          EXPECT_EQ(read_file(path), after);
        }
        ++checked;
      }
    }
  }
  EXPECT_GE(checked, 20);  // the fixtures were found
}

TEST_F(Clients, CursorWithNothingThereGetsSevenLines) {
  ASSERT_FALSE(fs::exists(home / ".cursor"));
  EXPECT_EQ(configure("cursor").message, configured_text("cursor"));
  EXPECT_EQ(read_file(path_of("cursor")),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"corvanti\": {\n"
            "      \"url\": \"http://localhost:4100/mcp\"\n"
            "    }\n"
            "  }\n"
            "}");
}

// ---- file writers: failures leave the file exactly as it was ------------------------

struct Failure {
  std::string what;
  std::string bytes;
  std::string message;  // exact, with {path} for the file; empty: the invalid-JSON text
};

// The wrong kinds of container for one client.
std::vector<Failure> wrong_containers(const std::string& id) {
  auto each = [](const std::string& key_json, const std::string& text, std::vector<std::string> values) {
    std::vector<Failure> out;
    for (const auto& v : values) {
      std::string doc = key_json;
      doc.replace(doc.find('@'), 1, v);
      out.push_back({doc, doc, text});
    }
    return out;
  };
  if (id == "vscode") {
    auto out =
        each(R"({"mcp": @, "editor.fontSize": 14})", "mcp is not a JSON object.", {"null", "\"on\"", "[]", "true"});
    for (auto& f :
         each(R"({"mcp": {"servers": @}})", "mcp.servers is not a JSON object.", {"null", "\"x\"", "[{}]", "0"})) {
      out.push_back(f);
    }
    return out;
  }
  if (id == "zed") {
    return each(R"({"context_servers": @, "theme": "One"})", "context_servers is not a JSON object.",
                {"null", "\"x\"", "[]", "1.5"});
  }
  if (id == "continue_dev") {
    return each(R"({"mcpServers": @, "models": []})", "mcpServers is not a JSON array in Continue.dev config.",
                {"null", "{}", "{\"corvanti\": {}}", "\"x\"", "false"});
  }
  return each(R"({"mcpServers": @, "other": 1})", "mcpServers is not a JSON object.",
              {"null", "\"x\"", "[]", "[{\"name\": \"corvanti\"}]", "3"});
}

TEST_F(Clients, EveryFailureLeavesTheFileByteIdentical) {
  const std::string root = "Config file root is not a JSON object.";
  const std::string not_utf8 = "Failed to read '{path}': stream did not contain valid UTF-8. Check file permissions.";
  const std::vector<Failure> common{
      {"line comment", "// my settings\n{\"a\": 1}", ""},
      {"block comment", "{\"a\": /* one */ 1}", ""},
      {"trailing comma", "{\"a\": 1,\n}", ""},
      {"trailing comma in array", "{\"a\": [1, 2,]}", ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"a\": 1}",
       "File '{path}' contains invalid JSON: syntax error at line 1, column 1: the file starts with a byte-order "
       "mark, which JSON does not allow" +
           kInvalidJsonTail},
      {"truncated", "{\"mcpServers\": {", ""},
      {"root array", "[{\"mcpServers\": {}}]", root},
      {"root string", "\"mcpServers\"", root},
      {"root null", "null", root},
      {"root number", " 42 ", root},
      {"Latin-1 file", "{\"name\": \"Jos\xE9\", \"corvanti\": 1}", not_utf8},
      {"UTF-16 file", std::string("\xFF\xFE{\0}\0", 6), not_utf8},
  };
  for (const auto& id : kFileClients) {
    auto cases = common;
    for (auto& f : wrong_containers(id)) cases.push_back(f);
    const fs::path path = path_of(id);
    fs::create_directories(path.parent_path());
    for (const auto& c : cases) {
      SCOPED_TRACE(id + ": " + c.what);
      write_file(path, c.bytes);
      fs::permissions(path, fs::perms(0640));
      const fs::perms mode = fs::status(path).permissions();
      const auto result = configure(id);
      EXPECT_FALSE(result.success);
      EXPECT_EQ(result.client_id, id);
      if (c.message.empty()) {
        const std::string head = "File '" + shown(path) + "' contains invalid JSON: ";
        EXPECT_TRUE(result.message.starts_with(head) && result.message.ends_with(kInvalidJsonTail) &&
                    result.message.size() > head.size() + kInvalidJsonTail.size())
            << result.message;
      } else {
        std::string expected = c.message;
        if (const auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, shown(path));
        EXPECT_EQ(result.message, expected);
      }
      EXPECT_EQ(read_file(path), c.bytes);
      EXPECT_EQ(fs::status(path).permissions(), mode);
      EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1)
          << "a file was left beside the configuration";
    }
  }
}

TEST_F(Clients, AReadOnlyFileOrAFolderThatCannotBeMadeIsReportedAndLeftAlone) {
  for (const auto& id : kFileClients) {
    SCOPED_TRACE(id);
    TempDir h;
    const platform::Folders f{h.path(), h / ".config"};
    const fs::path path = find_client(id)->config_path(f).value();
    fs::create_directories(path.parent_path());
    const std::string before = "{\"theme\": \"dark\"}";
    write_file(path, before);
    fs::permissions(path, fs::perms(0444));
    auto result = configure_client(id, f).value();
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "Failed to write '" + shown(path) + "': " + test::kPermissionDenied +
                                  ". Check file permissions and disk space.");
    EXPECT_EQ(read_file(path), before);

    // A file where the client's folder has to be.
    TempDir g;
    const platform::Folders f2{g.path(), g / ".config"};
    const fs::path path2 = find_client(id)->config_path(f2).value();
    fs::create_directories(path2.parent_path().parent_path());
    write_file(path2.parent_path(), "in the way");
    result = configure_client(id, f2).value();
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message,
              "Failed to create directory '" + shown(path2.parent_path()) + "': Not a directory. Check permissions.");
    EXPECT_EQ(read_file(path2.parent_path()), "in the way");
  }
}

// ---- Claude Code -------------------------------------------------------------------

const std::vector<std::string> kAdd{
    "claude", "mcp", "add", "--transport", "http", "corvanti", "-s", "user", "http://localhost:4100/mcp"};
Calls removes() {
  Calls out;
  for (const char* scope : {"local", "user", "project"})
    out.push_back({"claude", "mcp", "remove", "corvanti", "-s", scope});
  return out;
}

TEST_F(Clients, ClaudeCodeRemovesFromEveryScopeThenAddsForTheUser) {
  FakeTools fake;
  fake.rules(json::array({test::answer("claude", {kAdd.begin() + 1, kAdd.end()}, "Added HTTP MCP server corvanti\n")}));
  const auto result = configure("claude_code");
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.message, "Claude Code configured successfully. Config written to: " + shown(home / ".claude.json"));
  Calls expected = removes();
  expected.push_back(kAdd);
  EXPECT_EQ(fake.calls(), expected);
  EXPECT_FALSE(fs::exists(home / ".claude.json"));  // claude writes its own file
}

// The fake's answer to the add line; stderr as hex bytes.
json add_answer(const std::string& out, int exit, const std::string& err_hex = "", int signal = 0) {
  json rule = {{"program", "claude"},
               {"args", std::vector<std::string>(kAdd.begin() + 1, kAdd.end())},
               {"stdout", out},
               {"stderr_hex", err_hex},
               {"exit", exit}};
  if (signal != 0) rule["signal"] = signal;
  return rule;
}

TEST_F(Clients, ClaudeCodeIgnoresTheRemovesAndReportsTheAdd) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string what;
    json rules;
    bool success;
    std::string message;
  } cases[] = {
      {"removes fail, add works",
       json::array(
           {{{"program", "claude"}, {"args_prefix", {"mcp", "remove"}}, {"stderr", "No MCP server found"}, {"exit", 1}},
            add_answer("Added\n", 0)}),
       true, ""},
      {"removes crash, add works",
       json::array({{{"program", "claude"}, {"args_prefix", {"mcp", "remove"}}, {"signal", 9}}, add_answer("", 0)}),
       true, ""},
      {"add fails", json::array({add_answer("  out line\n", 1, "ff20626164200a")}), false,
       "claude mcp add failed: out line " + R + " bad"},
      {"add fails silently", json::array({add_answer("", 2)}), false, "claude mcp add failed:  "},
      {"add is killed", json::array({add_answer("", 0, "626f6f6d", 9)}), false, "claude mcp add failed:  boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTools fake;
    fake.rules(c.rules);
    const auto result = configure("claude_code");
    EXPECT_EQ(result.success, c.success);
    EXPECT_EQ(result.message, c.success ? configured_text("claude_code") : c.message);
    Calls expected = removes();
    expected.push_back(kAdd);
    EXPECT_EQ(fake.calls(), expected);
  }
}

TEST_F(Clients, ClaudeCodeMissingIsReportedWithWhereToGetIt) {
  FakeTools fake;
  fake.remove("claude");
  const auto result = configure("claude_code");
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message,
            "Failed to run 'claude mcp add': program 'claude' was not found on the PATH. "
            "Is Claude Code installed? Install from https://docs.anthropic.com/en/docs/claude-code/setup");
  EXPECT_EQ(fake.calls(), Calls{});
}

TEST_F(Clients, ClaudeCodeThatDisappearsAfterTheRemovesCannotAdd) {
  FakeTools fake;
  fake.rules(json::array({{{"program", "claude"},
                           {"args", {"mcp", "remove", "corvanti", "-s", "project"}},
                           {"remove_file", shown(fake.program("claude"))}}}));
  const auto result = configure("claude_code");
  EXPECT_FALSE(result.success);
  EXPECT_TRUE(result.message.starts_with("Failed to run 'claude mcp add': ")) << result.message;
  EXPECT_EQ(fake.calls(), removes());
}

// ---- configure_client and configure_all_clients ---------------------------------------

TEST_F(Clients, UnknownIdsAndUnresolvablePathsFailTheSingleCall) {
  for (const char* id : {"Cursor", "nope", "", "cursor\t", "{ids}"}) {
    const auto result = configure_client(id, folders);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Unknown client '" + std::string(id) + kUnknownTail);
  }
  FakeTools fake;
  EXPECT_EQ(configure_client("vscode", {home.path(), std::nullopt}).error(),
            "Could not determine config path for 'VS Code' on this OS.");
  EXPECT_EQ(configure_client("claude_code", {std::nullopt, home / ".config"}).error(),
            "Could not determine config path for 'Claude Code' on this OS.");
  EXPECT_EQ(fake.calls(), Calls{});  // claude is not run without a path
  EXPECT_TRUE(fs::is_empty(home.path()));
}

TEST_F(Clients, AClientWithoutAWriterIsAFailedResult) {
  const ClientDefinition odd{"odd", "Odd", Base::Profile, {"odd.json"}, Writer::None};
  const auto result = run_writer(odd, home / "odd.json");
  EXPECT_EQ(result.client_id, "odd");
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "No configuration handler for 'odd'.");
  EXPECT_FALSE(fs::exists(home / "odd.json"));
}

TEST_F(Clients, AListGivesOneResultPerIdInOrderAndNeverFails) {
  FakeTools fake;
  fake.remove("claude");
  fs::create_directories(path_of("vscode").parent_path());
  write_file(path_of("vscode"), "{\"mcp\": \"off\"}");
  const auto results =
      configure_all_clients({"cursor", "nope", "cursor", "vscode", "claude_code", "zed"}, {home.path(), std::nullopt});
  ASSERT_EQ(results.size(), 6u);
  const std::string cursor_ok = configured_text("cursor");
  struct Expected {
    std::string id;
    bool success;
    std::string message;
  } expected[] = {
      {"cursor", true, cursor_ok},
      {"nope", false, "Unknown client 'nope" + kUnknownTail},
      {"cursor", true, cursor_ok},
      {"vscode", false, "Could not determine config path for 'VS Code' on this OS."},
      {"claude_code", false,
       "Failed to run 'claude mcp add': program 'claude' was not found on the PATH. "
       "Is Claude Code installed? Install from "
       "https://docs.anthropic.com/en/docs/claude-code/setup"},
      {"zed", true, configured_text("zed")},
  };
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].client_id, expected[i].id) << i;
    EXPECT_EQ(results[i].success, expected[i].success) << i;
    EXPECT_EQ(results[i].message, expected[i].message) << i;
  }
  // Configured twice, registered once.
  EXPECT_EQ(json::parse(read_file(path_of("cursor")))["mcpServers"].size(), 1u);
  EXPECT_EQ(read_file(path_of("vscode")), "{\"mcp\": \"off\"}");
  EXPECT_TRUE(configure_all_clients({}, folders).empty());
}

TEST_F(Clients, TheCommandsAnswerThroughTheTable) {
  FakeTools fake;
  const CommandTable table = test::table_with(folders);

  auto answer = table.call("configure_all_clients", std::string_view(R"({"clientIds": []})"));
  EXPECT_EQ(answer.kind, Answer::Kind::Success);
  EXPECT_EQ(answer.text, "[]");

  answer = table.call("configure_client", std::string_view("{}"));
  EXPECT_EQ(answer.kind, Answer::Kind::Refusal);
  answer = table.call("configure_client", std::string_view(R"({"clientId": ["cursor"]})"));
  EXPECT_EQ(answer.kind, Answer::Kind::Refusal);
  answer = table.call("configure_all_clients", std::string_view(R"({"clientIds": "cursor"})"));
  EXPECT_EQ(answer.kind, Answer::Kind::Refusal);
  EXPECT_TRUE(fs::is_empty(home.path()));

  answer = table.call("configure_client", std::string_view(R"({"clientId": "Cursor"})"));
  EXPECT_EQ(answer.kind, Answer::Kind::Failure);
  EXPECT_EQ(answer.text, "Unknown client 'Cursor" + kUnknownTail);

  answer = table.call("configure_client", std::string_view(R"({"clientId": "cursor"})"));
  EXPECT_EQ(answer.kind, Answer::Kind::Success);
  EXPECT_EQ(answer.text, R"({"client_id":"cursor","success":true,"message":"Cursor configured successfully. )"
                         R"(Config written to: )" +
                             json(shown(path_of("cursor"))).dump().substr(1) + "}");

  answer = table.call("configure_all_clients", std::string_view(R"({"clientIds": ["zed", "Zed"]})"));
  EXPECT_EQ(answer.kind, Answer::Kind::Success);
  const auto list = json::parse(answer.text);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["success"], true);
  EXPECT_EQ(list[1],
            (json{{"client_id", "Zed"}, {"success", false}, {"message", "Unknown client 'Zed" + kUnknownTail}}));

  answer = table.call("detect_mcp_clients", std::string_view("{}"));
  EXPECT_EQ(answer.kind, Answer::Kind::Success);
  const auto found = json::parse(answer.text);
  ASSERT_EQ(found.size(), 9u);
  EXPECT_EQ(found[2], (json{{"id", "cursor"},
                            {"name", "Cursor"},
                            {"installed", true},
                            {"config_path", shown(path_of("cursor"))},
                            {"already_configured", true}}));
  EXPECT_EQ(found[3]["already_configured"], false);
  EXPECT_EQ(answer.text.substr(0, 7), R"([{"id":)");
}

}  // namespace
}  // namespace corvanti::clients
