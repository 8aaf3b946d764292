// The terminal front end, run as a real process.
#include <gtest/gtest.h>

#include "../cli/texts.hpp"
#include "app/commands.hpp"
#include "commands/container.hpp"
#include "core/format.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "lifecycle/texts.hpp"
#include "support.hpp"

namespace corvanti {
namespace {

using nlohmann::json;
using test::FakeTools;

struct CliRun {
  int exit;
  std::string out, err;
};

CliRun cli(const std::filesystem::path& exe, std::vector<std::string> args) {
  auto run = platform::run_captured(exe, args, platform::Stdin::Empty);
  EXPECT_TRUE(run);
  return {run->exit_code, run->out, run->err};
}

CliRun cli(std::vector<std::string> args) { return cli(CORVANTI_CLI_PATH, std::move(args)); }

// The front end with its standard output redirected by the shell, for
// example to /dev/full (every write fails: no space left) or closed.
CliRun cli_with_stdout(const std::string& redirect, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" " + redirect, CORVANTI_CLI_PATH});
  return cli("/bin/sh", std::move(args));
}

TEST(Cli, ExitCodeTellsResultFromErrorFromRefusal) {
  FakeTools fake;
  fake.rules(json::array({test::answer("docker", {"--version"}, "Docker version 9\n")}));
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string out, err;
  } cases[] = {
      {{"call", "check_docker_installed"},
       0,
       R"({"name":"Docker Installed","passed":true,"message":"Docker version 9","details":"Docker version 9"})"
       "\n",
       ""},
      {{"call", "get_docker_install_url", "{}"}, 0, "\"https://docs.docker.com/engine/install/\"\n", ""},
      {{"call", "no_such_command"}, 2, "", "Command 'no_such_command' does not exist.\n"},
      {{"call", "check_os", "[1]"}, 2, "", "The arguments of command 'check_os' must be a JSON object.\n"},
      {{"--version"}, 0, std::string(settings::kProductName) + " " + std::string(settings::kVersion) + "\n", ""},
  };
  for (const auto& c : cases) {
    const CliRun run = cli(c.args);
    EXPECT_EQ(run.exit, c.exit) << c.args[0];
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
  const CliRun failed = cli({"call", "configure_client", R"({"clientId":"no-such-client"})"});
  EXPECT_EQ(failed.exit, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_TRUE(failed.err.starts_with("Unknown client 'no-such-client'. Valid IDs: ")) << failed.err;
}

TEST(Cli, ListPrintsEveryRegisteredName) {
  const CliRun run = cli({"list"});
  EXPECT_EQ(run.exit, 0);
  std::string expected;
  for (const auto& name : build_command_table().names()) expected += name + "\n";
  EXPECT_EQ(run.out, expected);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"bogus"}, {"list", "x"}, {"--version", "x"}}) {
    const CliRun wrong = cli(args);
    EXPECT_EQ(wrong.exit, 2);
    EXPECT_EQ(wrong.err, std::string(cli::text::kUsage) + "\n");
  }
}

TEST(Cli, CompareVersionsAnswersTheUpdatersOrder) {
  // What scripts/release asks before it publishes: the same order the
  // updater applies to an announced release.
  struct Case {
    const char *a, *b, *order;
  } cases[] = {
      {"1.1.4", "1.1.10", "-1"},                   // numbers, not text
      {"1.1.10", "1.1.4", "1"},                    //
      {"1.2.0-rc.1", "1.2.0", "-1"},               // a pre-release before its release
      {"1.2.0-alpha.beta", "1.2.0-alpha.1", "1"},  // words after numbers
      {"1.2.0-rc.10", "1.2.0-rc.2", "1"},          // numeric identifiers by value
      {"1.2.0-alpha", "1.2.0-alpha.1", "-1"},      // a shorter list first
      {"1.2.0+build.7", "1.2.0", "0"},             // build metadata is no part of the order
      {"2.0.0", "2.0.0", "0"},
  };
  for (const auto& c : cases) {
    const CliRun run = cli({"--compare-versions", c.a, c.b});
    EXPECT_EQ(run.exit, 0) << c.a << " " << c.b << ": " << run.err;
    EXPECT_EQ(run.out, std::string(c.order) + "\n") << c.a << " " << c.b;
  }
  const std::string usage = std::string(cli::text::kUsage) + "\n";
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"--compare-versions", "1.1", "1.2.0"}, fill(cli::text::kNotAVersion, {{"value", "1.1"}}) + "\n" + usage},
      {{"--compare-versions", "1.2.0", ""}, fill(cli::text::kNotAVersion, {{"value", ""}}) + "\n" + usage},
      {{"--compare-versions", "1.2.0"}, usage},
      {{"--compare-versions", "1.2.0", "1.2.0", "1.2.0"}, usage},
  };
  for (const auto& [args, err] : refused) {
    const CliRun run = cli(args);
    EXPECT_EQ(run.exit, 2) << args.size();
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, err);
  }
}

TEST(Cli, CheckAllPrereqsAnswersFourRecordsWithoutDocker) {
  FakeTools fake;
  fake.remove("docker");
  const CliRun run = cli({"call", "check_all_prereqs"});
  ASSERT_EQ(run.exit, 0) << run.err;
  const Json records = Json::parse(run.out);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[2]["passed"], false);
  EXPECT_EQ(records[3]["message"], "Docker is not installed, so the daemon cannot be checked. Install Docker first.");
  EXPECT_TRUE(run.out.starts_with(R"([{"name":"Operating System","passed":true,"message":"linux )")) << run.out;
}

TEST(Cli, AProgramPlantedBesideTheFrontEndIsNeverRun) {
  FakeTools fake;
  fake.rules(json::array({test::answer("docker", {"--version"}, "from PATH\n")}));
  test::TempDir own;
  std::filesystem::copy_file(CORVANTI_CLI_PATH, own / "corvanti-cli");
  std::filesystem::permissions(own / "corvanti-cli", std::filesystem::perms::owner_all);
  test::write_file(own / "docker", "#!/bin/sh\necho planted\n");
  std::filesystem::permissions(own / "docker", std::filesystem::perms::owner_all);
  const CliRun run = cli(own / "corvanti-cli", {"call", "check_docker_installed"});
  EXPECT_NE(run.out.find("\"message\":\"from PATH\""), std::string::npos) << run.out << run.err;
}

// A rule whose standard error is any bytes, UTF-8 or not.
json with_stderr_bytes(json rule, std::string_view bytes) {
  std::string hex;
  for (const unsigned char c : bytes) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
  rule["stderr_hex"] = hex;
  return rule;
}

TEST(Cli, ControlCharactersReachTheTerminalOnlyAsVisibleEscapes) {
  FakeTools fake;
  fake.rules(json::array({
      with_stderr_bytes(test::answer("docker", {"stop", "corvanti-mcp"}, "", "", 1),
                        "\x1b]0;owned\a\x1b[2J \xC2\x9B"
                        "1m \xFF\n"),
      test::answer("docker", {"pull", "corvanti/mcp:latest"}, "a\x7f \xC2\x9B \x1b[31m\n"),
  }));
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int exit;
    std::string out, err;
  } cases[] = {
      {"a refused command name", {"call", "\x1b[31mred"}, 2, "", "Command '\\x1b[31mred' does not exist.\n"},
      {"C1, DEL and bytes that are not UTF-8 in a name",
       {"call", "\xC2\x9B\x7f\xFFx"},
       2,
       "",
       "Command '\\u009b\\x7f\xEF\xBF\xBDx' does not exist.\n"},
      {"an argument text holding a NUL",
       {"call", "configure_client", R"({"clientId":"a\u0000b"})"},
       2,
       "",
       "Argument 'clientId' of command 'configure_client' holds a NUL character, which no program can be given.\n"},
      {"a command's error text quoting a program",
       {"call", "stop_container"},
       1,
       "",
       "Failed to stop container 'corvanti-mcp': \\x1b]0;owned\\x07\\x1b[2J \\u009b1m \xEF\xBF\xBD. The container "
       "may not exist or may already be stopped.\n"},
      // JSON stays JSON: the same value, with every control escaped.
      {"a JSON result",
       {"call", "pull_corvanti_image"},
       0,
       R"(["a\u007f \u009b \u001b[31m"])"
       "\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun run = cli(c.args);
    EXPECT_EQ(run.exit, c.exit);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
  // A command's progress note naming a folder of the user's.
  test::TempDir parent;
  const auto home = parent / "a\x1b[31mb";
  std::filesystem::create_directories(home / ".corvanti");
  test::write_file(home / ".corvanti" / "wrapper.json", "not json");
  test::ScopedEnv home_env("HOME", home.string());
  fake.rules(json::array({test::answer("docker", {"volume", "inspect", "corvanti_corvanti-data"}, "", "", 1),
                          test::answer("docker", {"volume", "inspect", "corvanti-data"}, "", "", 1)}));
  const CliRun noted = cli({"call", "generate_machine_id"});
  EXPECT_EQ(noted.exit, 0);
  EXPECT_TRUE(noted.err.starts_with("[installer] kept the unusable wrapper.json as '" + parent.path().string() +
                                    "/a\\x1b[31mb/.corvanti/wrapper.json.invalid' ("))
      << noted.err;
  EXPECT_NE(noted.out.find("/a\\u001b[31mb/.corvanti/wrapper.json"), std::string::npos) << noted.out;
}

// ---- install -----------------------------------------------------------------

using Line = std::vector<std::string>;
const Line kState{"inspect", "--format", "{{json .State}}", "corvanti-mcp"};
const Line kHealth{"exec", "corvanti-mcp", "wget", "-q", "-O", "-", "--timeout=5", "http://127.0.0.1:4100/health"};

json docker(const Line& args, const std::string& out, const std::string& err = "", int exit = 0) {
  return test::answer("docker", args, out, err, exit);
}

// A rule for every command line that starts with the given arguments.
json docker_starting(const Line& args, const std::string& out, const std::string& err = "", int exit = 0) {
  json rule = docker(args, out, err, exit);
  rule["args_prefix"] = rule["args"];
  rule.erase("args");
  return rule;
}

// An engine on which the whole installation goes through: no container and
// no data volume yet, then a server that answers at the first health probe.
json healthy_engine() {
  json first_look = docker(kState, "", "Error: No such object: corvanti-mcp\n", 1);
  first_look["call"] = 1;
  return json::array({
      docker({"--version"}, "Docker version 28.2.2, build e6534b4\n"),
      docker({"info"}, "Server:\n Containers: 0\n"),
      docker({"pull", "corvanti/mcp:latest"},
             "latest: Pulling from corvanti/mcp\nDigest: sha256:ab\n"
             "Status: Downloaded newer image for corvanti/mcp:latest\n"),
      first_look,
      docker_starting({"volume", "inspect"}, "", "Error: No such volume\n", 1),
      docker_starting({"volume", "ls"}, "other\n"),
      docker_starting({"run", "-d"}, "f00dcafe\n"),
      docker(kHealth, "ok"),
      docker({"inspect", "--format", "{{json .State}}", "corvanti-mcp"},
             R"({"Running":true,"Status":"running","StartedAt":"2026-01-01T00:00:00Z"})"
             "\n"),
      docker({"inspect", "--format", "{{json .Mounts}}", "corvanti-mcp"},
             R"([{"Type":"volume","Name":"corvanti_corvanti-data","Destination":"/data"}])"
             "\n"),
  });
}

// Each expected line matches exactly, or by its start when it ends in "*".
void expect_lines(const std::string& out, const std::vector<std::string>& expected) {
  const auto lines = split_lines(out);
  ASSERT_EQ(lines.size(), expected.size()) << out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& want = expected[i];
    if (want.ends_with('*')) {
      EXPECT_TRUE(lines[i].starts_with(want.substr(0, want.size() - 1))) << lines[i];
    } else {
      EXPECT_EQ(lines[i], want);
    }
  }
}

// A profile of its own and the fake docker; `engine` rules come before the
// healthy engine's, so they win.
class CliInstall : public ::testing::Test {
 protected:
  test::TempDir home_;
  test::ScopedEnv home_env_{"HOME", home_.path().string()};
  test::ScopedEnv config_env_{"XDG_CONFIG_HOME", (home_ / ".config").string()};
  std::optional<FakeTools> fake_{std::in_place};

  std::string home() const { return home_.path().string(); }

  // A fresh fake docker: an empty log, and the first look finds no container.
  void new_engine() {
    fake_.reset();
    fake_.emplace();
  }

  CliRun install(std::vector<std::string> args, const json& engine = json::array()) {
    json rules = engine;
    for (const auto& rule : healthy_engine()) rules.push_back(rule);
    fake_->rules(rules);
    args.insert(args.begin(), "install");
    return cli(args);
  }
};

TEST_F(CliInstall, RunsEveryStepInTheWizardsOrderAndEndsHealthy) {
  std::filesystem::create_directory(home_ / ".cursor");
  const CliRun run = install({});
  ASSERT_EQ(run.exit, 0) << run.err;
  const std::string id = test::read_file(home_ / ".corvanti" / ".machine_id");
  ASSERT_EQ(id.size(), 32u);
  expect_lines(run.out,
               {
                   "Checking prerequisites...",
                   "  \u2713 Operating System: linux *",
                   "  \u2713 Disk Space: *",
                   "  \u2713 Docker Installed: Docker version 28.2.2, build e6534b4",
                   "  \u2713 Docker Running: Docker daemon is running",
                   "Generating machine identity...",
                   "New machine ID generated: " + id.substr(0, 8) + "...",
                   "Config path: " + home() + "/.corvanti/wrapper.json",
                   "Pulling corvanti/mcp:latest...",
                   "latest: Pulling from corvanti/mcp",
                   "Digest: sha256:ab",
                   "Status: Downloaded newer image for corvanti/mcp:latest",
                   "Image pull complete.",
                   "Starting container...",
                   "Container 'corvanti-mcp' created and started. ID: f00dcafe",
                   "Waiting for health check (may take up to 60s)...",
                   "Waiting for the server to answer: 60 s left",
                   "Health check passed: Corvanti MCP server is healthy and responding.",
                   "Container running and health endpoint OK after *",
                   "Detecting AI clients...",
                   "Registering the server with: cursor",
                   "  \u2713 Cursor configured successfully. Config written to: " + home() + "/.cursor/mcp.json",
                   "Status: running",
                   "Dashboard: http://localhost:4100",
                   "Machine ID: " + id,
                   "Data volume: corvanti_corvanti-data",
                   "Installation complete.",
               });
  EXPECT_EQ(run.err, "[installer] data volume in use: corvanti_corvanti-data (preserved across updates)\n");
  // The container got the id the identity step answered.
  Line run_line;
  for (const auto& call : fake_->calls()) {
    if (call.size() > 2 && call[1] == "run") run_line = call;
  }
  ASSERT_GT(run_line.size(), 2u);
  EXPECT_EQ(run_line.end()[-2], "MACHINE_ID=" + id);
  EXPECT_NE(test::read_file(home_ / ".cursor" / "mcp.json").find("http://localhost:4100/mcp"), std::string::npos);
}

TEST_F(CliInstall, AFailingStepIsNamedAndNothingThatNeedsItRuns) {
  std::filesystem::create_directory(home_ / ".cursor");
  // Docker answers the start, then cannot be run any more.
  json vanishing_run = docker_starting({"run", "-d"}, "f00dcafe\n");
  vanishing_run["remove_file"] = "{docker}";
  struct Case {
    std::string name;
    json engine;
    std::string cursor_file;  // ~/.cursor/mcp.json before the run, when not empty
    int exit;
    std::string err_tail;
    Line last_call;   // the last command line that ran starts with these
    bool registered;  // the server's entry is in ~/.cursor/mcp.json
  } cases[] = {
      {"the daemon is stopped: nothing past the checks runs",
       json::array({docker({"info"}, "", "Cannot connect to the Docker daemon\n", 1)}),
       "",
       1,
       "ERROR: Docker Running: Docker daemon is not running. Please start Docker Desktop and try again.\n"
       "Cannot connect to the Docker daemon\n"
       "Installation failed at step: prerequisite checks\n",
       {"docker", "info"},
       false},
      {"the pull fails: no container is made",
       json::array({docker({"pull", "corvanti/mcp:latest"}, "", "Error response from daemon: no route\n", 1)}),
       "",
       1,
       "ERROR: docker pull failed with exit code 1. Output:\nError response from daemon: no route\n"
       "Installation failed at step: image pull\n",
       {"docker", "pull"},
       false},
      {"the container cannot be made: no health probe",
       json::array(
           {docker_starting({"run", "-d"}, "", "Bind for 0.0.0.0:4100 failed: port is already allocated\n", 125)}),
       "",
       1,
       "ERROR: Failed to create container 'corvanti-mcp': Bind for 0.0.0.0:4100 failed: port is already allocated. "
       "Check that port 4100 is not in use and Docker has sufficient resources.\n"
       "Installation failed at step: container start\n",
       {"docker", "run"},
       false},
      {"docker is gone after the start: not healthy, yet the clients are registered as in the wizard",
       json::array({vanishing_run}),
       "",
       1,
       "ERROR: Health check did not pass: Cannot run 'docker inspect'. Is Docker still running?\n"
       "The docker command failed unexpectedly during health check.\n"
       "ERROR: Failed to run 'docker inspect': program 'docker' was not found on the PATH. Ensure Docker is "
       "installed and running.\n"
       "Installation failed at step: health check\n",
       {"docker", "run"},
       true},
      {"a client file that is not JSON: healthy, with one client left out",
       json::array(),
       "{ broken",
       4,
       "Installation complete, but 1 of 1 AI clients could not be registered.\n",
       {"docker", "inspect", "--format", "{{json .Mounts}}"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home_ / ".corvanti");
    std::filesystem::remove(home_ / ".cursor" / "mcp.json");
    if (!c.cursor_file.empty()) test::write_file(home_ / ".cursor" / "mcp.json", c.cursor_file);
    new_engine();
    json engine = c.engine;
    for (auto& rule : engine) {
      if (rule.contains("remove_file")) rule["remove_file"] = (fake_->dir() / "bin" / "docker").string();
    }
    const CliRun run = install({}, engine);
    EXPECT_EQ(run.exit, c.exit);
    EXPECT_TRUE(run.err.ends_with(c.err_tail)) << run.err;
    const auto calls = fake_->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(std::equal(c.last_call.begin(), c.last_call.end(), calls.back().begin())) << json(calls.back());
    const std::string cursor = test::read_file(home_ / ".cursor" / "mcp.json");
    EXPECT_EQ(cursor.find("corvanti") != std::string::npos, c.registered) << cursor;
    if (!c.cursor_file.empty()) {
      EXPECT_EQ(cursor, c.cursor_file);
      EXPECT_NE(run.out.find("  \u2717 File '" + home() + "/.cursor/mcp.json' contains invalid JSON"),
                std::string::npos)
          << run.out;
    }
  }
}

TEST_F(CliInstall, ClientsOptionIsCheckedBeforeAnythingRuns) {
  const std::string unknown =
      "Unknown client '{id}'. Valid IDs: claude_desktop, claude_code, cursor, vscode, windsurf, "
      "continue_dev, zed, jetbrains, amazon_q";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--client", "cursor"}, "install: unknown option '--client'"},
      {{"cursor"}, "install: unknown option 'cursor'"},
      {{"--clients"}, "install: --clients takes all, none, or client ids separated by commas (got '')"},
      {{"--clients", ""}, "install: --clients takes all, none, or client ids separated by commas (got '')"},
      {{"--clients", "cursor,,zed"},
       "install: --clients takes all, none, or client ids separated by commas (got 'cursor,,zed')"},
      {{"--clients=cursor,"}, "install: --clients takes all, none, or client ids separated by commas (got 'cursor,')"},
      {{"--clients", "Cursor"}, fill(unknown, {{"id", "Cursor"}})},
      {{"--clients", "cursor, zed"}, fill(unknown, {{"id", " zed"}})},
      {{"--clients", "all,cursor"}, fill(unknown, {{"id", "all"}})},
      {{"--clients", "\x1b[2J"}, fill(unknown, {{"id", "\\x1b[2J"}})},
      {{"--clients", "all", "--clients=none"}, "install: --clients is given more than once"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const CliRun run = install(c.args);
    EXPECT_EQ(run.exit, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.error + "\n" + std::string(cli::text::kUsage) + "\n");
    EXPECT_EQ(fake_->calls(), std::vector<Line>{});
  }
}

// status, repair and uninstall check their command lines before anything runs.
TEST_F(CliInstall, UpkeepCommandLinesAreCheckedBeforeAnythingRuns) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"status", "--clients", "all"}, "status: unknown option '--clients'"},
      {{"status", "--purge"}, "status: unknown option '--purge'"},
      {{"repair", "--yes"}, "repair: unknown option '--yes'"},
      {{"repair", "--clients", "cursor,,zed"},
       "repair: --clients takes all, none, or client ids separated by commas (got 'cursor,,zed')"},
      {{"uninstall", "--clients", "none", "--clients=all"}, "uninstall: --clients is given more than once"},
      {{"uninstall", "--purge"}, std::string(cli::text::kPurgeNeedsYes)},
      {{"uninstall", "--purge", "--json"}, std::string(cli::text::kPurgeNeedsYes)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const CliRun run = cli(c.args);
    EXPECT_EQ(run.exit, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.error + "\n" + std::string(cli::text::kUsage) + "\n");
    EXPECT_EQ(fake_->calls(), std::vector<Line>{});
  }
}

// With --json the human lines go to standard error, and standard output holds
// one JSON object that says what changed.
TEST_F(CliInstall, JsonOutputIsOneObjectThatSaysWhatChanged) {
  const CliRun run = install({"--clients", "none", "--json"});
  ASSERT_EQ(run.exit, 0) << run.err;
  ASSERT_EQ(std::ranges::count(run.out, '\n'), 1) << run.out;
  const json report = json::parse(run.out);
  EXPECT_EQ(report["command"], "install");
  EXPECT_EQ(report["exit_code"], 0);
  EXPECT_EQ(report["outcome"], "changed");
  EXPECT_EQ(report["changed"], true);
  EXPECT_EQ(report["meaning"], cli::text::kMeaningChanged);
  std::vector<std::string> changed;
  for (const auto& step : report["steps"]) {
    if (step["outcome"] == "changed") changed.push_back(step["name"]);
  }
  EXPECT_EQ(changed, (std::vector<std::string>{"machine identity", "container start"}));
  EXPECT_NE(run.err.find("Installation complete."), std::string::npos) << run.err;
}

TEST_F(CliInstall, ClientsOptionChoosesWhichClientsAreRegistered) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> installed;  // configuration folders present
    std::vector<std::string> lines;      // what the registration step prints
    std::vector<std::string> written;    // configuration files written
  } cases[] = {
      {{},
       {".cursor", ".continue"},
       {"Detecting AI clients...", "Registering the server with: cursor, continue_dev"},
       {".cursor/mcp.json", ".continue/config.json"}},
      {{"--clients", "all"}, {}, {"Detecting AI clients...", "No supported AI clients detected."}, {}},
      {{"--clients", "none"}, {".cursor"}, {"AI client registration skipped (--clients none)."}, {}},
      // Listed clients are registered whether or not they look installed,
      // each once, in the order given.
      {{"--clients=zed,cursor,zed"},
       {},
       {"Registering the server with: zed, cursor"},
       {".config/zed/settings.json", ".cursor/mcp.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json(c.args).dump());
    test::TempDir home;
    test::ScopedEnv home_env("HOME", home.path().string());
    test::ScopedEnv config_env("XDG_CONFIG_HOME", (home / ".config").string());
    for (const auto& folder : c.installed) std::filesystem::create_directories(home / folder);
    new_engine();
    const CliRun run = install(c.args);
    EXPECT_EQ(run.exit, 0) << run.err;
    const auto lines = split_lines(run.out);
    const auto first = std::ranges::find(lines, c.lines.front());
    ASSERT_NE(first, lines.end()) << run.out;
    EXPECT_TRUE(std::equal(c.lines.begin(), c.lines.end(), first)) << run.out;
    for (const auto& file : c.written) {
      EXPECT_NE(test::read_file(home / file).find("corvanti"), std::string::npos) << file;
      EXPECT_NE(run.out.find("Config written to: " + (home / file).string()), std::string::npos) << file;
    }
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
      files += entry.is_regular_file() && entry.path().parent_path().filename() != ".corvanti";
    }
    EXPECT_EQ(files, c.written.size());
  }
}

TEST_F(CliInstall, StandardOutputThatCannotBeWrittenIsAFailureOfItsOwn) {
  fake_->rules(healthy_engine());
  const std::string full = "corvanti-cli: could not write to standard output: No space left on device\n";
  struct Case {
    std::string redirect;
    std::vector<std::string> args;
    int exit;
    std::string err_tail;
  } cases[] = {
      {">/dev/full", {"call", "get_docker_install_url"}, 3, full},
      {">/dev/full", {"call", "generate_machine_id"}, 3, full},
      {">/dev/full", {"list"}, 3, full},
      {">/dev/full", {"--version"}, 3, full},
      {">/dev/full", {"install", "--clients", "none"}, 3, full},
      {">&-", {"call", "check_os"}, 3, "corvanti-cli: could not write to standard output: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json(c.args).dump() + " " + c.redirect);
    const CliRun run = cli_with_stdout(c.redirect, c.args);
    EXPECT_EQ(run.exit, c.exit);
    EXPECT_TRUE(run.err.ends_with(c.err_tail)) << run.err;
  }
  // The lost answer's work was still done.
  EXPECT_EQ(test::read_file(home_ / ".corvanti" / ".machine_id").size(), 32u);
  // A run that failed anyway keeps its own status; the write failure is told too.
  fake_->rules(json::array({docker({"--version"}, "Docker version 1\n"), docker({"info"}, "", "down\n", 1)}));
  const CliRun failed = cli_with_stdout(">/dev/full", {"install"});
  EXPECT_EQ(failed.exit, 1);
  EXPECT_TRUE(failed.err.ends_with("Installation failed at step: prerequisite checks\n" + full)) << failed.err;
}

// ---- status and repair ---------------------------------------------------------

const Line kPortBindings{"inspect", "--format", "{{json .HostConfig.PortBindings}}", "corvanti-mcp"};
const std::string kVolumeId = "0123456789abcdef0123456789abcdef";

// An installation that runs, answers its health check and runs the newest
// image on the volume corvanti_corvanti-data, which holds kVolumeId; the
// container's port bindings as given.
json installed_engine(const std::string& port_bindings) {
  return json::array({
      docker({"--version"}, "Docker version 28.2.2, build e6534b4\n"),
      docker({"info"}, "Server:\n Containers: 1\n"),
      docker({"pull", "corvanti/mcp:latest"}, "Status: Image is up to date for corvanti/mcp:latest\n"),
      docker({"inspect", "--format", "{{json .State}}", "corvanti-mcp"},
             R"({"Running":true,"Status":"running","StartedAt":"2026-01-01T00:00:00Z"})"
             "\n"),
      docker({"inspect", "--format", "{{json .Mounts}}", "corvanti-mcp"},
             R"([{"Type":"volume","Name":"corvanti_corvanti-data","Destination":"/data"}])"
             "\n"),
      docker(kPortBindings, port_bindings + "\n"),
      docker(kHealth, "ok"),
      docker({"inspect", "--format", "{{.Image}}", "corvanti-mcp"}, "sha256:aaa\n"),
      docker({"inspect", "--format", "{{.Id}}", "corvanti/mcp:latest"}, "sha256:aaa\n"),
      docker({"volume", "inspect", "corvanti_corvanti-data"}, "[{}]\n"),
      docker_starting({"volume", "inspect"}, "", "Error: No such volume\n", 1),
      docker_starting({"volume", "ls"}, "corvanti_corvanti-data\n"),
      docker({"run", "--rm", "-v", "corvanti_corvanti-data:/data:ro", "alpine", "cat", "/data/.machine_id"},
             kVolumeId + "\n"),
      docker({"stop", "corvanti-mcp"}, "corvanti-mcp\n"),
      docker({"rm", "corvanti-mcp"}, "corvanti-mcp\n"),
      docker_starting({"run", "-d"}, "c0ffee\n"),
  });
}

class CliUpkeep : public CliInstall {
 protected:
  CliRun upkeep(const std::string& verb, const std::string& port_bindings, bool as_json = false) {
    new_engine();
    fake_->rules(installed_engine(port_bindings));
    std::vector<std::string> args{verb};
    if (as_json) args.emplace_back("--json");
    return cli(args);
  }
};

TEST_F(CliUpkeep, StatusCallsAServerPublishedBeyondLoopbackDrift) {
  const std::string drift =
      "Drift found: the server's port is published beyond this computer (reachable from the network). "
      "'corvanti-cli repair' puts right what it can.";
  const std::string well = std::string(lifecycle::text::kAllWell);
  struct Case {
    std::string name, bindings;
    int exit;
    std::string published, last_line, port_part;
  } cases[] = {
      {"-p 4100:4100", R"({"4100/tcp":[{"HostIp":"","HostPort":"4100"}]})", 1, "network", drift,
       "port 4100 published beyond this computer (reachable from the network)"},
      {"0.0.0.0 and ::", R"({"4100/tcp":[{"HostIp":"0.0.0.0","HostPort":"4100"},{"HostIp":"::","HostPort":"4100"}]})",
       1, "network", drift, "port 4100 published beyond this computer (reachable from the network)"},
      {"loopback, both families",
       R"({"4100/tcp":[{"HostIp":"127.0.0.1","HostPort":"4100"},{"HostIp":"::1","HostPort":"4100"}]})", 0, "loopback",
       well, "port 4100 on this computer only"},
      {"bindings that cannot be read are no drift", "<no value>", 0, "unknown", well, "port publication not read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun human = upkeep("status", c.bindings);
    EXPECT_EQ(human.exit, c.exit) << human.out << human.err;
    const auto lines = split_lines(human.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.last_line);
    EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& l) {
      return l.starts_with("Server container 'corvanti-mcp': running, healthy, image current, " + c.port_part);
    })) << human.out;
    // Looking changes nothing.
    for (const auto& call : fake_->calls()) {
      EXPECT_TRUE(call.at(1) != "stop" && call.at(1) != "rm" && !(call.at(1) == "run" && call.at(2) == "-d"))
          << call.at(1);
    }

    const CliRun machine = upkeep("status", c.bindings, true);
    EXPECT_EQ(machine.exit, c.exit);
    const json report = json::parse(machine.out);
    EXPECT_EQ(report["outcome"], c.exit == 0 ? "ok" : "drift");
    EXPECT_EQ(report["container"]["published"], c.published);
    for (const auto& step : report["steps"]) {
      if (step["name"] == "server container") EXPECT_EQ(step["outcome"], c.exit == 0 ? "ok" : "drift");
    }
  }
}

TEST_F(CliUpkeep, RepairRemakesAServerPublishedBeyondLoopbackOnItsVolumeWithItsId) {
  const CliRun run = upkeep("repair", R"({"4100/tcp":[{"HostIp":"","HostPort":"4100"}]})", true);
  ASSERT_EQ(run.exit, 0) << run.err;
  const json report = json::parse(run.out);
  EXPECT_EQ(report["outcome"], "changed");
  EXPECT_NE(run.err.find("[installer] removed container published beyond this computer; recreating it on loopback "
                         "only"),
            std::string::npos)
      << run.err;
  // The installation's own path: the old container removed, a new one made
  // on the volume it had, with the id that volume holds, on loopback only.
  std::vector<std::string> verbs;
  Line made;
  for (const auto& call : fake_->calls()) {
    if (call.at(1) == "stop" || call.at(1) == "rm") verbs.push_back(call.at(1));
    if (call.at(1) == "run" && call.at(2) == "-d") {
      verbs.emplace_back("run");
      made = call;
    }
  }
  EXPECT_EQ(verbs, (std::vector<std::string>{"stop", "rm", "run"}));
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(Line(made.begin() + 1, made.end()),
            container::run_arguments("corvanti_corvanti-data", home(), kVolumeId, platform::has_ipv6_loopback()));

  // Published on loopback, the same server needs nothing.
  const CliRun again = upkeep("repair", R"({"4100/tcp":[{"HostIp":"127.0.0.1","HostPort":"4100"}]})", true);
  ASSERT_EQ(again.exit, 0) << again.err;
  EXPECT_EQ(json::parse(again.out)["outcome"], "ok");
  for (const auto& call : fake_->calls()) EXPECT_NE(call.at(1), "rm");
}

}  // namespace
}  // namespace corvanti
