// The life cycle's rules against the fake docker: what status calls drift,
// what repair plans for it, and repair carrying its plan out.
#include <gtest/gtest.h>

#include <algorithm>

#include "lifecycle/findings.hpp"
#include "lifecycle/repair.hpp"
#include "support.hpp"

namespace corvanti::lifecycle {
namespace {

using nlohmann::json;
using test::FakeTools;
using Line = std::vector<std::string>;

json docker(const Line& args, const std::string& out, const std::string& err = "", int exit = 0) {
  return test::answer("docker", args, out, err, exit);
}

json docker_starting(const Line& args, const std::string& out, const std::string& err = "", int exit = 0) {
  json rule = docker(args, out, err, exit);
  rule["args_prefix"] = rule["args"];
  rule.erase("args");
  return rule;
}

const Line kState{"inspect", "--format", "{{json .State}}", "corvanti-mcp"};
const Line kPortBindings{"inspect", "--format", "{{json .HostConfig.PortBindings}}", "corvanti-mcp"};
const Line kContainerImage{"inspect", "--format", "{{.Image}}", "corvanti-mcp"};
const Line kHealth{"exec", "corvanti-mcp", "wget", "-q", "-O", "-", "--timeout=5", "http://127.0.0.1:4100/health"};
const std::string kLoopback = R"({"4100/tcp":[{"HostIp":"127.0.0.1","HostPort":"4100"}]})";
const std::string kVolumeId = "0123456789abcdef0123456789abcdef";
const std::string kEntry = R"({"mcpServers":{"corvanti":{"url":"http://localhost:4100/mcp"}}})";

// An engine with a server that runs, answers its health check, runs the
// newest image on loopback only and keeps kVolumeId in corvanti_corvanti-data;
// `first` rules come before it and win.
json engine(const json& first = json::array()) {
  json rules = first;
  for (const auto& rule : json::array({
           docker({"--version"}, "Docker version 28.2.2, build e6534b4\n"),
           docker({"info"}, "Server:\n Containers: 1\n"),
           docker({"pull", "corvanti/mcp:latest"}, "Status: Image is up to date for corvanti/mcp:latest\n"),
           docker(kState, R"({"Running":true,"Status":"running","StartedAt":"2026-01-01T00:00:00Z"})"),
           docker({"inspect", "--format", "{{json .Mounts}}", "corvanti-mcp"},
                  R"([{"Type":"volume","Name":"corvanti_corvanti-data","Destination":"/data"}])"),
           docker(kPortBindings, kLoopback),
           docker(kHealth, "ok"),
           docker(kContainerImage, "sha256:aaa\n"),
           docker({"inspect", "--format", "{{.Id}}", "corvanti/mcp:latest"}, "sha256:aaa\n"),
           docker({"volume", "inspect", "corvanti_corvanti-data"}, "[{}]\n"),
           docker_starting({"volume", "inspect"}, "", "Error: No such volume\n", 1),
           docker_starting({"volume", "ls"}, "corvanti_corvanti-data\n"),
           docker({"run", "--rm", "-v", "corvanti_corvanti-data:/data:ro", "alpine", "cat", "/data/.machine_id"},
                  kVolumeId + "\n"),
           docker({"start", "corvanti-mcp"}, "corvanti-mcp\n"),
       })) {
    rules.push_back(rule);
  }
  return rules;
}

const json kNoContainer = docker(kState, "", "Error: No such object: corvanti-mcp\n", 1);

class Lifecycle : public ::testing::Test {
 protected:
  test::TempDir home_;
  platform::Folders folders_ = test::folders_in(home_.path());
  FakeTools fake_;
  test::RecordingLog log_;

  std::filesystem::path cursor_file() const { return home_ / ".cursor" / "mcp.json"; }
  // Cursor installed, its file holding `content` (none when empty).
  void cursor(const std::string& content) {
    std::filesystem::create_directories(home_ / ".cursor");
    if (!content.empty()) test::write_file(cursor_file(), content);
  }
};

// What status and repair make of each kind of drift.
TEST_F(Lifecycle, DriftAndItsRepairPlan) {
  struct Case {
    std::string name;
    json first;          // rules before the healthy engine's
    std::string cursor;  // Cursor's file; none when empty
    bool installed;      // Cursor's folder is there
    std::string problems;
    bool server, start;
    std::vector<std::string> registered;  // the clients the plan writes again
    std::string entry;                    // Cursor's entry in one word
  } cases[] = {
      {"all well", json::array(), kEntry, true, "", false, false, {}, "written"},
      {"nothing installed", json::array({kNoContainer}), "", false, "no server container", true, true, {}, "missing"},
      {"nothing installed but a client",
       json::array({kNoContainer}),
       "",
       true,
       "no server container; 1 client(s) not registered as the installer writes it",
       true,
       true,
       {"cursor"},
       "missing"},
      {"stopped",
       json::array({docker(kState, R"({"Running":false,"Status":"exited"})")}),
       kEntry,
       true,
       "the server is stopped",
       true,
       true,
       {},
       "written"},
      {"removed by hand, entries kept",
       json::array({kNoContainer}),
       kEntry,
       true,
       "no server container",
       true,
       true,
       {},
       "written"},
      {"running but not answering",
       json::array({docker(kHealth, "", "wget: connection refused\n", 1)}),
       kEntry,
       true,
       "the server is not healthy",
       true,
       false,
       {},
       "written"},
      {"outdated",
       json::array({docker(kContainerImage, "sha256:old\n")}),
       kEntry,
       true,
       "the server's image is outdated",
       true,
       true,
       {},
       "written"},
      {"published on all addresses",
       json::array({docker(kPortBindings, R"({"4100/tcp":[{"HostIp":"","HostPort":"4100"}]})")}),
       kEntry,
       true,
       "the server's port is published beyond this computer (reachable from the network)",
       true,
       true,
       {},
       "written"},
      {"an image that cannot be compared is no drift",
       json::array({docker({"pull", "corvanti/mcp:latest"}, "", "network down\n", 1)}),
       kEntry,
       true,
       "",
       false,
       false,
       {},
       "written"},
      {"entry differs",
       json::array(),
       R"({"mcpServers":{"corvanti":{"url":"http://localhost:9999/mcp"}}})",
       true,
       "1 client(s) not registered as the installer writes it",
       false,
       false,
       {"cursor"},
       "differs"},
      {"entry missing",
       json::array(),
       R"({"mcpServers":{"other":{"url":"http://example.test/mcp"}}})",
       true,
       "1 client(s) not registered as the installer writes it",
       false,
       false,
       {"cursor"},
       "missing"},
      {"file unreadable",
       json::array(),
       R"({"mcpServers": {)",
       true,
       "1 client file(s) that cannot be read, which repair leaves for you to mend (named above)",
       false,
       false,
       {"cursor"},
       "unreadable"},
      {"a file of a client not installed is not looked after",
       json::array(),
       "",
       false,
       "",
       false,
       false,
       {},
       "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    folders_ = test::folders_in(home.path());
    if (c.installed) std::filesystem::create_directories(home / ".cursor");
    if (!c.cursor.empty()) test::write_file(home / ".cursor" / "mcp.json", c.cursor);
    fake_.rules(engine(c.first));

    const Findings found = look(folders_, log_);
    EXPECT_EQ(found.all_well(), c.problems.empty());
    EXPECT_EQ(found.problems(), c.problems);
    const auto cursor = std::ranges::find(found.clients, std::string("cursor"), &clients::EntryInspection::client_id);
    ASSERT_NE(cursor, found.clients.end());
    EXPECT_EQ(entry_word(*cursor), c.entry);
    // The volume and the id it holds are read only through a container.
    EXPECT_EQ(found.volume().has_value(), found.exists());
    EXPECT_EQ(found.machine_id.has_value(), found.exists());

    const RepairPlan plan = plan_repair(found, {});
    EXPECT_EQ(plan.server, c.server);
    EXPECT_EQ(plan.start, c.start);
    std::vector<std::string> registered;
    for (const auto& entry : plan.clients) registered.push_back(entry.client_id);
    EXPECT_EQ(registered, c.registered);
    EXPECT_EQ(plan.nothing(), c.problems.empty());

    // --clients none leaves every client alone; naming one takes it even
    // when it is not installed.
    EXPECT_TRUE(plan_repair(found, {ClientChoice::Clients::None, {}}).clients.empty());
    EXPECT_EQ(plan_repair(found, {ClientChoice::Clients::Listed, {"cursor"}}).clients.size(),
              std::size_t(c.entry != "written"));
  }
}

// Lines and steps as a terminal and --json would get them.
class Recorder final : public Observer {
 public:
  void line(std::string_view text) override { lines.emplace_back(text); }
  void error(std::string_view text) override { lines.push_back("error: " + std::string(text)); }
  void step(std::string_view name, Outcome outcome, std::string_view) override {
    steps.push_back(std::string(name) + ": " + std::string(outcome_name(outcome)));
  }
  void change(std::string_view what) override { changes.emplace_back(what); }
  std::vector<std::string> lines, steps, changes;
};

class NoWait final : public platform::Clock {
 public:
  time_point now() override { return t_ += std::chrono::milliseconds(100); }
  void sleep(duration d) override { t_ += d; }

 private:
  time_point t_{};
};

TEST_F(Lifecycle, RepairStartsTheServerWritesEntriesAgainAndLeavesAnUnreadableFile) {
  const std::string broken = R"({"mcpServers": {)";
  cursor(broken);
  std::filesystem::create_directories(home_ / ".codeium" / "windsurf");  // installed, not registered
  // Stopped when looked at and when the start step asks; running after it.
  json looked = docker(kState, R"({"Running":false,"Status":"exited"})");
  looked["call"] = 1;
  json asked = looked;
  asked["call"] = 2;
  fake_.rules(engine(json::array({looked, asked})));
  const Findings found = look(folders_, log_);
  const RepairPlan plan = plan_repair(found, {});
  ASSERT_TRUE(plan.start);

  Recorder seen;
  NoWait clock;
  EXPECT_FALSE(repair(found, plan, folders_, seen, log_, clock));
  EXPECT_EQ(seen.changes, (std::vector<std::string>{
                              "Container 'corvanti-mcp' started successfully.",
                              "  \u2713 Windsurf configured successfully. Config written to: " +
                                  platform::path_text(home_ / ".codeium" / "windsurf" / "mcp_config.json"),
                          }));
  EXPECT_EQ(seen.lines.front(),
            "Repairing: the server is stopped; 1 client(s) not registered as the installer writes it; 1 client "
            "file(s) that cannot be read, which repair leaves for you to mend (named above).");
  EXPECT_EQ(seen.lines.back(), "error: Repair failed at step: AI clients");
  EXPECT_EQ(std::ranges::count(seen.steps, std::string("AI clients: failed")), 1);
  EXPECT_EQ(test::read_file(cursor_file()), broken);
  // Started again, never made anew, and the data volume only read.
  const auto calls = fake_.calls();
  for (const auto& call : calls) {
    const std::string verb = call.at(1), next = call.size() > 2 ? call[2] : "";
    EXPECT_FALSE(verb == "rm" || (verb == "run" && next == "-d") || (verb == "volume" && next == "rm")) << verb;
  }
  EXPECT_NE(std::ranges::find(calls, Line{"docker", "start", "corvanti-mcp"}), calls.end());
}

}  // namespace
}  // namespace corvanti::lifecycle
