// The server container commands against the fake docker: exact command lines,
// their order per situation, and every answer text.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "app/commands.hpp"
#include "commands/container.hpp"
#include "support.hpp"

namespace corvanti::container {
namespace {

using nlohmann::json;
using test::FakeTools;
using test::RecordingLog;
using Calls = std::vector<std::vector<std::string>>;
using Line = std::vector<std::string>;

json docker(std::vector<std::string> args, const std::string& out, const std::string& err = "", int exit = 0) {
  return test::answer("docker", std::move(args), out, err, exit);
}

json docker_prefix(std::vector<std::string> prefix, const std::string& out, const std::string& err = "", int exit = 0) {
  return {{"program", "docker"}, {"args_prefix", prefix}, {"stdout", out}, {"stderr", err}, {"exit", exit}};
}

json with(json rule, const json& extra) {
  rule.update(extra);
  return rule;
}

// Flattens single rules and arrays of rules into one scenario, in order.
json scenario(std::initializer_list<json> parts) {
  json out = json::array();
  for (const auto& p : parts) {
    if (p.is_array()) {
      for (const auto& r : p) out.push_back(r);
    } else {
      out.push_back(p);
    }
  }
  return out;
}

const Line kContainerImage{"docker", "inspect", "--format", "{{.Image}}", "corvanti-mcp"};
const Line kLatestImage{"docker", "inspect", "--format", "{{.Id}}", "corvanti/mcp:latest"};
const Line kStart{"docker", "start", "corvanti-mcp"};
const Line kStop{"docker", "stop", "corvanti-mcp"};
const Line kRm{"docker", "rm", "corvanti-mcp"};
const Line kPull{"docker", "pull", "corvanti/mcp:latest"};
const Line kState{"docker", "inspect", "--format", "{{json .State}}", "corvanti-mcp"};
const Line kMounts{"docker", "inspect", "--format", "{{json .Mounts}}", "corvanti-mcp"};
const Line kPortBindings{"docker", "inspect", "--format", "{{json .HostConfig.PortBindings}}", "corvanti-mcp"};
const Line kHealth{
    "docker", "exec", "corvanti-mcp", "wget", "-q", "-O", "-", "--timeout=5", "http://127.0.0.1:4100/health"};

Line args_of(const Line& call) { return Line(call.begin() + 1, call.end()); }

// The four Docker calls of one look for a data volume when none exists.
Calls volume_lookup() {
  return {{"docker", "volume", "inspect", "corvanti_corvanti-data"},
          {"docker", "volume", "inspect", "corvanti-data"},
          {"docker", "volume", "inspect", "corvanti-mcp-data"},
          {"docker", "volume", "ls", "--format", "{{.Name}}"}};
}

json no_volumes() {
  return scenario({docker_prefix({"volume", "inspect"}, "", "Error: No such volume\n", 1),
                   docker_prefix({"volume", "ls"}, "other\n")});
}

// The run line as this machine gets it: with the IPv6 publication where it
// has ::1 (the table of both forms is CreateRunLine below).
Line run_call(const std::string& volume, const std::string& home, const std::optional<std::string>& id) {
  Line line{"docker"};
  for (auto& a : run_arguments(volume, home, id, platform::has_ipv6_loopback())) line.push_back(a);
  return line;
}

// How many arguments the IPv6 publication adds on this machine.
std::size_t ipv6_extra() { return platform::has_ipv6_loopback() ? 2 : 0; }

Calls concat(std::initializer_list<Calls> parts) {
  Calls out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- pull --------------------------------------------------------------------

TEST(Pull, ReturnsStdoutLinesThenStderrLines) {
  struct Case {
    std::string name;
    json rule;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing printed", docker({"pull", "corvanti/mcp:latest"}, ""), {}},
      {"already current",
       docker({"pull", "corvanti/mcp:latest"},
              "latest: Pulling from corvanti/mcp\nDigest: sha256:ab\nStatus: Image is up to date\n"),
       {"latest: Pulling from corvanti/mcp", "Digest: sha256:ab", "Status: Image is up to date"}},
      {"CRLF endings and a last line without one",
       docker({"pull", "corvanti/mcp:latest"}, "a\r\n\r\nb\r\nc"),
       {"a", "", "b", "c"}},
      {"a carriage return inside a line stays", docker({"pull", "corvanti/mcp:latest"}, "a\rb\n"), {"a\rb"}},
      {"so does one ending the last line", docker({"pull", "corvanti/mcp:latest"}, "a\r\nb\r"), {"a", "b\r"}},
      {"stderr written first still comes last",
       with(docker({"pull", "corvanti/mcp:latest"}, "out\n", "err\n"), {{"repeat", 2}}),
       {"out", "out", "err", "err"}},
      {"an invalid line in each stream",
       with(docker({"pull", "corvanti/mcp:latest"}, ""),
            {{"stdout_hex", "6f6b0a62a6640a616674657200"},  // "ok\nb\xa6d\nafter\0"
             {"stderr_hex", "c3280d0a6c617374"}}),          // "\xc3(\r\nlast"
       {"ok", "[read error: the line is not valid UTF-8]", std::string("after\0", 6),
        "[stderr read error: the line is not valid UTF-8]", "last"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools fake;
    fake.rules(scenario({c.rule}));
    RecordingLog log;
    auto lines = pull_image(log);
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(*lines, c.lines);
    EXPECT_EQ(fake.calls(), Calls{kPull});
    // The same lines were shown as they came, the streams interleaved.
    auto shown = log.outputs, answered = *lines;
    std::ranges::sort(shown);
    std::ranges::sort(answered);
    EXPECT_EQ(shown, answered);
  }
}

TEST(Pull, AFullStderrPipeDoesNotStallTheRead) {
  // 300 KiB on standard error before standard output ends: far more than a
  // pipe holds, so reading one stream to its end first would hang.
  FakeTools fake;
  fake.rules(scenario({with(docker(args_of(kPull), "o\n", std::string(99, 'e') + "\n"), {{"repeat", 3000}})}));
  RecordingLog log;
  auto lines = pull_image(log);
  ASSERT_TRUE(lines) << lines.error();
  ASSERT_EQ(lines->size(), 6000u);
  EXPECT_EQ(lines->at(2999), "o");
  EXPECT_EQ(lines->at(3000), std::string(99, 'e'));
}

TEST(Pull, FailuresCarryTheExitCodeAndEveryLine){struct Case{json rule;
std::string error;
}  // namespace
cases[] = {
    {docker(args_of(kPull), "Using default tag: latest\r\n",
            "Cannot connect to the Docker daemon at unix:///var/run/docker.sock.\n", 1),
     "docker pull failed with exit code 1. Output:\nUsing default tag: latest\n"
     "Cannot connect to the Docker daemon at unix:///var/run/docker.sock."},
    {docker(args_of(kPull), "", "", 18), "docker pull failed with exit code 18. Output:\n"},
    // Killed: by signal 9 on POSIX; on Windows the fake ends as a program
    // ended from outside does, with exit code 1.
    {with(docker(args_of(kPull), "half\n"), {{"signal", 9}}),
#if defined(_WIN32)
     "docker pull failed with exit code 1. Output:\nhalf"},
#else
     "docker pull failed with exit code -9. Output:\nhalf"},
#endif
};
RecordingLog log;
for (const auto& c : cases) {
  FakeTools fake;
  fake.rules(scenario({c.rule}));
  auto lines = pull_image(log);
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error(), c.error);
}
FakeTools fake;
fake.remove("docker");
auto lines = pull_image(log);
ASSERT_FALSE(lines);
EXPECT_EQ(lines.error(),
          "Failed to start 'docker pull corvanti/mcp:latest': program 'docker' was not found on the PATH. "
          "Ensure Docker is installed and running.");
}  // namespace corvanti::container

// ---- create, start, upgrade ------------------------------------------------

const std::string kVolumeLine = "[installer] data volume in use: corvanti_corvanti-data (preserved across updates)\n";
const std::string kRemovedLine = "[installer] removed outdated container; recreating on latest image\n";
const std::string kRemovedExposedLine =
    "[installer] removed container published beyond this computer; recreating it on loopback only\n";

json bindings(const std::string& out) { return docker(args_of(kPortBindings), out); }
const std::string kLoopbackOnly =
    R"({"4100/tcp":[{"HostIp":"127.0.0.1","HostPort":"4100"},{"HostIp":"::1","HostPort":"4100"}]})";
const std::string kEveryAddress = R"({"4100/tcp":[{"HostIp":"","HostPort":"4100"}]})";

json same_image() {
  return scenario({docker(args_of(kContainerImage), "sha256:aaa\n"), docker(args_of(kLatestImage), "sha256:aaa\n")});
}

json other_image() {
  return scenario({docker(args_of(kContainerImage), "sha256:old\n"), docker(args_of(kLatestImage), "sha256:new\n")});
}

json absent() { return docker(args_of(kState), "", "Error: No such object: corvanti-mcp\n", 1); }

// Docker's state object of a container that runs, and of one that stopped.
json running() {
  return docker(args_of(kState), R"({"Status":"running","Running":true})"
                                 "\n");
}
json stopped() {
  return docker(args_of(kState), R"({"Status":"exited","Running":false})"
                                 "\n");
}

json run_ok() { return docker_prefix({"run", "-d"}, "\n  f00dcafe\n"); }

// A home folder of its own, and the progress lines the command writes.
class Create : public ::testing::Test {
 protected:
  test::TempDir home_;
  platform::Folders folders_ = test::folders_in(home_.path());
  RecordingLog log_;

  std::string home() const { return test::shown(home_.path()); }

  std::expected<std::string, std::string> create(FakeTools& fake, const json& rules,
                                                 const std::optional<std::string>& id = std::nullopt) {
    // A container found is published on loopback unless the rules say otherwise.
    fake.rules(scenario({rules, no_volumes(), bindings(kLoopbackOnly)}));
    log_.clear();
    return create_and_start(id, folders_, log_);
  }
};

TEST_F(Create, EachSituationRunsExactlyItsDockerCalls) {
  const Line run = run_call("corvanti_corvanti-data", home(), std::nullopt);
  const std::string created = "Container 'corvanti-mcp' created and started. ID: f00dcafe";
  struct Case {
    std::string name;
    json rules;
    std::string answer;
    Calls calls;
    std::string log;
  } cases[] = {
      {"current and running",
       scenario({running(), same_image()}),
       "Container 'corvanti-mcp' is already running (latest image).",
       {kState, kMounts, kContainerImage, kLatestImage, kPortBindings},
       ""},
      {"current and stopped",
       scenario({stopped(), docker(args_of(kStart), "corvanti-mcp\n"), same_image()}),
       "Container 'corvanti-mcp' started successfully.",
       {kState, kMounts, kContainerImage, kLatestImage, kPortBindings, kStart},
       ""},
      {"outdated and running",
       scenario({running(), docker(args_of(kStop), ""), docker(args_of(kRm), ""), run_ok(), other_image()}), created,
       concat({{kState, kMounts, kContainerImage, kLatestImage, kPortBindings, kStop, kRm},
               volume_lookup(),
               volume_lookup(),
               {run}}),
       kRemovedLine + kVolumeLine},
      {"outdated and stopped, the stop call failing",
       scenario({stopped(), docker(args_of(kStop), "", "Error: not running", 1), docker(args_of(kRm), ""), run_ok(),
                 other_image()}),
       created,
       concat({{kState, kMounts, kContainerImage, kLatestImage, kPortBindings, kStop, kRm},
               volume_lookup(),
               volume_lookup(),
               {run}}),
       kRemovedLine + kVolumeLine},
      {"absent", scenario({absent(), run_ok()}), created, concat({{kState}, volume_lookup(), volume_lookup(), {run}}),
       kVolumeLine},
      // Made by hand or by an earlier version with -p 4100:4100: anyone on
      // the network reaches it. Replaced on loopback like an outdated one.
      {"current, running and published on every address",
       scenario({running(), docker(args_of(kStop), ""), docker(args_of(kRm), ""), run_ok(), same_image(),
                 bindings(kEveryAddress)}),
       created,
       concat({{kState, kMounts, kContainerImage, kLatestImage, kPortBindings, kStop, kRm},
               volume_lookup(),
               volume_lookup(),
               {run}}),
       kRemovedExposedLine + kVolumeLine},
      {"stopped, outdated and published on 0.0.0.0: both reasons are told",
       scenario({stopped(), docker(args_of(kStop), ""), docker(args_of(kRm), ""), run_ok(), other_image(),
                 bindings(R"({"4100/tcp":[{"HostIp":"0.0.0.0","HostPort":"4100"}]})")}),
       created,
       concat({{kState, kMounts, kContainerImage, kLatestImage, kPortBindings, kStop, kRm},
               volume_lookup(),
               volume_lookup(),
               {run}}),
       kRemovedLine + kRemovedExposedLine + kVolumeLine},
      {"bindings that cannot be read keep the container",
       scenario({running(), same_image(), docker(args_of(kPortBindings), "", "Error: template parsing error", 1)}),
       "Container 'corvanti-mcp' is already running (latest image).",
       {kState, kMounts, kContainerImage, kLatestImage, kPortBindings},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools fake;
    auto answer = create(fake, c.rules);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(fake.calls(), c.calls);
    EXPECT_EQ(log_.note_text(), c.log);
  }
}

TEST_F(Create, RunningIsDockersFlagOrItsStatusAndAStateNotJsonStopsTheStart) {
  struct Case {
    std::string state;
    bool running;
  } cases[] = {{R"({"Running":true})", true},
               {R"({"Status":"running"})", true},
               {R"({"Status":"paused","Running":true})", true},
               {R"({"Status":"exited","Running":false})", false},
               {R"({"Status":"created","Running":false})", false},
               {R"({"Running":"true"})", false},
               {"{}", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    FakeTools fake;
    auto answer = create(fake, scenario({docker(args_of(kState), c.state), docker(args_of(kStart), ""), same_image()}));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(fake.calls().size(), c.running ? 5u : 6u);
  }
  // An answer that cannot be read neither starts nor replaces anything.
  FakeTools fake;
  auto answer = create(fake, scenario({docker(args_of(kState), "{\"Running\": tru\n"), same_image()}));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Failed to parse docker inspect output as JSON: ")) << answer.error();
  EXPECT_EQ(fake.calls(), Calls{kState});
}

TEST_F(Create, AContainerIsOutdatedOnlyWhenBothImageIdsAreKnownAndDiffer) {
  // Any failed or empty lookup (the latest tag missing locally, for example)
  // keeps the container: it is never removed on a guess.
  struct Case {
    std::string name;
    json container_image, latest_image;
  } cases[] = {
      {"latest tag missing", docker(args_of(kContainerImage), "sha256:old"),
       docker(args_of(kLatestImage), "", "Error: No such object: corvanti/mcp:latest", 1)},
      {"container image lookup failing", docker(args_of(kContainerImage), "", "boom", 1),
       docker(args_of(kLatestImage), "sha256:new")},
      {"empty container image", docker(args_of(kContainerImage), " \n"), docker(args_of(kLatestImage), "sha256:new")},
      {"empty latest image", docker(args_of(kContainerImage), "sha256:old"), docker(args_of(kLatestImage), "\r\n")},
      {"ids differing only by surrounding space", docker(args_of(kContainerImage), "  sha256:a\n"),
       docker(args_of(kLatestImage), "sha256:a")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools fake;
    auto answer = create(fake, scenario({running(), c.container_image, c.latest_image}));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Container 'corvanti-mcp' is already running (latest image).");
    EXPECT_EQ(fake.calls(), (Calls{kState, kMounts, kContainerImage, kLatestImage, kPortBindings}));
  }
  // Ids are compared as exact text: case matters.
  FakeTools fake;
  auto answer = create(fake, scenario({running(), docker(args_of(kContainerImage), "sha256:AB"),
                                       docker(args_of(kLatestImage), "sha256:ab"), docker(args_of(kStop), ""),
                                       docker(args_of(kRm), ""), run_ok()}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(fake.calls().at(6), kRm);
}

TEST_F(Create, FailuresAnswerTheirTextsAndStopThere) {
  struct Case {
    std::string name;
    json rules;
    std::string error;
    std::size_t calls;
  } cases[] = {
      {"start exits non-zero",
       scenario({stopped(), same_image(),
                 docker(args_of(kStart), "", "Error response from daemon: driver failed: port is already allocated\r\n",
                        1)}),
       "Failed to start container 'corvanti-mcp': Error response from daemon: driver failed: port is already "
       "allocated. Try removing it with 'docker rm corvanti-mcp' and re-running the installer.",
       6},
      {"remove exits non-zero",
       scenario({running(), other_image(), docker(args_of(kStop), ""),
                 docker(args_of(kRm), "", "\nError: removal already in progress\n", 1)}),
       "docker rm corvanti-mcp failed during upgrade: Error: removal already in progress. Your data volume is "
       "untouched. Retry the installer after resolving.",
       7},
      {"run exits non-zero",
       scenario({absent(), docker_prefix({"run"}, "",
                                         "docker: Error response from daemon: Bind for 0.0.0.0:4100 failed: "
                                         "port is already allocated.\n",
                                         125)}),
       "Failed to create container 'corvanti-mcp': docker: Error response from daemon: Bind for 0.0.0.0:4100 failed: "
       "port is already allocated.. Check that port 4100 is not in use and Docker has sufficient resources.",
       10},
      {"daemon stopped: the container counts as absent and the run decides",
       scenario({docker_prefix({}, "",
                               "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. "
                               "Is the docker daemon running?\n",
                               1)}),
       "Failed to create container 'corvanti-mcp': Cannot connect to the Docker daemon at "
       "unix:///var/run/docker.sock. Is the docker daemon running?. Check that port 4100 is not in use and "
       "Docker has sufficient resources.",
       10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools fake;
    auto answer = create(fake, c.rules);
    ASSERT_FALSE(answer) << *answer;
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(fake.calls().size(), c.calls);
  }
}

TEST_F(Create, DockerThatCannotBeStartedIsNamedByTheStepItFailedAt) {
  const std::string not_found = "program 'docker' was not found on the PATH";
  {
    FakeTools fake;
    fake.remove("docker");
    auto answer = create(fake, json::array());
    EXPECT_EQ(answer.error(),
              "Failed to run 'docker inspect': " + not_found + ". Ensure Docker is installed and running.");
    EXPECT_EQ(fake.calls(), Calls{});
  }
  // Docker disappears right before the step named.
  struct Case {
    json rules;
    std::string error;
  } cases[] = {
      {scenario({stopped(), docker(args_of(kContainerImage), "sha256:a"), docker(args_of(kLatestImage), "sha256:a")}),
       "Failed to start existing container 'corvanti-mcp': " + not_found +
           ". Try 'docker rm corvanti-mcp' and re-run the installer."},
      {scenario({running(), docker(args_of(kContainerImage), "sha256:a"), docker(args_of(kLatestImage), "sha256:b")}),
       "Failed to remove outdated container for upgrade: " + not_found +
           ". Your data volume is untouched \u2014 manually run 'docker rm corvanti-mcp' and re-run the installer."},
      {scenario({absent(), docker_prefix({"volume", "ls"}, "")}),
       "Failed to run 'docker run': " + not_found + ". Ensure Docker is installed and running."},
  };
  for (const auto& c : cases) {
    FakeTools fake;
    json rules = c.rules;
    // The last rule given removes the fake once it has answered.
    rules.back()["remove_file"] = test::shown(fake.program("docker"));
    auto answer = create(fake, rules);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST_F(Create, MachineIdArgumentGivesThirtyNineOrFortyOneArgumentsBesidesTheIpv6Publication) {
  const CommandTable table = test::table_with(folders_);
  struct Case {
    std::string arguments;
    std::optional<std::string> id;
  } cases[] = {
      {"{}", std::nullopt},
      {R"({"machineId":null})", std::nullopt},
      {R"({"machineId":""})", ""},
      {R"({"machineId":"0123456789abcdefABCDEF0123456789"})", "0123456789abcdefABCDEF0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    FakeTools fake;
    fake.rules(scenario({absent(), run_ok(), no_volumes()}));
    ::testing::internal::CaptureStderr();
    const Answer answer = table.call("create_and_start_container", std::string_view(c.arguments));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kVolumeLine);
    ASSERT_EQ(answer.kind, Answer::Kind::Success) << answer.text;
    EXPECT_EQ(answer.text, R"("Container 'corvanti-mcp' created and started. ID: f00dcafe")");
    const Line run = fake.calls().back();
    ASSERT_EQ(run.size(), 1 + (c.id ? 41u : 39u) + ipv6_extra());
    EXPECT_EQ(run.back(), "corvanti/mcp:latest");
    if (c.id) {
      EXPECT_EQ(run.end()[-3], "-e");
      EXPECT_EQ(run.end()[-2], "MACHINE_ID=" + *c.id);
    } else {
      for (const auto& a : run) EXPECT_FALSE(a.starts_with("MACHINE_ID")) << a;
    }
  }
  FakeTools fake;
  const Answer refused = table.call("create_and_start_container", std::string_view(R"({"machineId":42})"));
  EXPECT_EQ(refused.kind, Answer::Kind::Refusal);
  EXPECT_EQ(fake.calls(), Calls{});
}

TEST_F(Create, TheRunLineIsExactAndKeepsAProfileWithSpacesAndAccentsAsOneArgument) {
  const test::TempDir parent;
  const auto profile = parent.path() / std::filesystem::path(u8"Ana Lía Ñúñez 名前");
  std::filesystem::create_directory(profile);
  FakeTools fake;
  fake.rules(scenario({absent(), run_ok(), no_volumes()}));
  ASSERT_TRUE(create_and_start("abc", test::folders_in(profile), log_));
  const std::string p = test::shown(profile);
  Line expected{"docker",
                "run",
                "-d",
                "--name",
                "corvanti-mcp",
                "--restart",
                "unless-stopped",
                "-p",
                "127.0.0.1:4100:4100",
                "-v",
                "corvanti_corvanti-data:/data",
                "-v",
                p + ":/host:ro",
                "-e",
                "CORVANTI_HOST_HOME=" + p,
                "-e",
                "CORVANTI_ALLOWED_DIRS=/host,/data,/host-windows/c,/host-windows/d,/host-windows/e,/host-windows/f",
                "-e",
                "MCP_TRANSPORT=http",
                "-e",
                "MCP_HTTP_HOST=0.0.0.0",
                "-e",
                "MCP_HTTP_PORT=4100",
                "-e",
                "CORVANTI_DATABASES_PATH=/data",
                "-e",
                "CORVANTI_MODELS_DIR=/models",
                "-e",
                "EMBEDDING_MODEL_PATH=/models/nomic-embed-text-v1.5",
                "-e",
                "RERANKER_MODEL_PATH=/models/ms-marco-MiniLM-L-12-v2",
                "-e",
                "HF_HUB_OFFLINE=1",
                "-e",
                "TRANSFORMERS_OFFLINE=1",
                "-e",
                "CLOUD_API_URL=https://cloud.corvanti.com",
                "-e",
                "MCP_CORS_ORIGIN=https://cloud.corvanti.com,http://localhost:4100",
                "-e",
                "MACHINE_ID=abc",
                "corvanti/mcp:latest"};
  if (platform::has_ipv6_loopback()) expected.insert(expected.begin() + 9, {"-p", "[::1]:4100:4100"});
  EXPECT_EQ(fake.calls().back(), expected);
}

TEST(CreateRunLine, PublishThePortOnLoopbackOnlyAndOnIpv6LoopbackWhereThereIsOne) {
  // Never an address that other machines reach: no bare "4100:4100", no
  // 0.0.0.0 or [::]. The [::1] form only where the machine can open it,
  // since Docker refuses the whole container when it cannot.
  struct Case {
    bool ipv6_loopback;
    std::vector<std::string> published;
  } cases[] = {
      {false, {"127.0.0.1:4100:4100"}},
      {true, {"127.0.0.1:4100:4100", "[::1]:4100:4100"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ipv6_loopback);
    EXPECT_EQ(port_publications(c.ipv6_loopback), c.published);
    const auto args = run_arguments("corvanti_corvanti-data", "/home/ana", "abc", c.ipv6_loopback);
    std::vector<std::string> published;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "-p" || args[i].starts_with("--publish")) published.push_back(args[i + 1]);
    }
    EXPECT_EQ(published, c.published);
    EXPECT_EQ(args.size(), 41u + 2 * (c.published.size() - 1));
    // Everything after the publications is the same in both forms.
    const auto plain = run_arguments("corvanti_corvanti-data", "/home/ana", "abc", false);
    EXPECT_TRUE(std::equal(plain.rbegin(), plain.rend() - 8, args.rbegin()));
  }
}

TEST(StatusPortBindings, OnlyLoopbackAddressesKeepTheServerOffTheNetwork) {
  // HostConfig.PortBindings as Docker 20.10 answers it: "" for -p 4100:4100
  // (every address), the address given otherwise.
  struct Case {
    std::string name, output;
    std::optional<bool> beyond;
  } cases[] = {
      {"127.0.0.1 and ::1", kLoopbackOnly, false},
      {"127.0.0.1 alone", R"({"4100/tcp":[{"HostIp":"127.0.0.1","HostPort":"4100"}]})", false},
      {"another loopback address", R"({"4100/tcp":[{"HostIp":"127.0.0.2","HostPort":"4100"}]})", false},
      {"-p 4100:4100", kEveryAddress, true},
      {"0.0.0.0", R"({"4100/tcp":[{"HostIp":"0.0.0.0","HostPort":"4100"}]})", true},
      {"::", R"({"4100/tcp":[{"HostIp":"::","HostPort":"4100"}]})", true},
      {"a network address of the machine", R"({"4100/tcp":[{"HostIp":"192.168.1.20","HostPort":"4100"}]})", true},
      {"IPv4-mapped loopback counts as open", R"({"4100/tcp":[{"HostIp":"::ffff:127.0.0.1","HostPort":"4100"}]})",
       true},
      {"loopback beside every address",
       R"({"4100/tcp":[{"HostIp":"127.0.0.1","HostPort":"4100"},{"HostIp":"","HostPort":"4100"}]})", true},
      {"another port open", R"({"4100/tcp":[{"HostIp":"127.0.0.1","HostPort":"4100"}],"22/tcp":[{"HostPort":"22"}]})",
       true},
      {"no HostIp is Docker's default, every address", R"({"4100/tcp":[{"HostPort":"4100"}]})", true},
      {"nothing published", "null\n", false},
      {"no bindings", "{}", false},
      {"a port without bindings", R"({"4100/tcp":null})", false},
      {"an open one beside an unreadable one", R"({"1/tcp":"x","4100/tcp":[{"HostIp":"","HostPort":"4100"}]})", true},
      {"not JSON", "<no value>", std::nullopt},
      {"empty", "", std::nullopt},
      {"a list", "[]", std::nullopt},
      {"bindings not a list", R"({"4100/tcp":"127.0.0.1"})", std::nullopt},
      {"a binding not an object", R"({"4100/tcp":["127.0.0.1"]})", std::nullopt},
      {"HostIp not text", R"({"4100/tcp":[{"HostIp":null,"HostPort":"4100"}]})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_beyond_loopback(c.output), c.beyond);
  }
  // Read from the container with exactly this call; a failed one tells nothing.
  {
    FakeTools fake;
    fake.rules(scenario({bindings(kEveryAddress + "\n")}));
    EXPECT_EQ(published_beyond_loopback(), true);
    EXPECT_EQ(fake.calls(), Calls{kPortBindings});
  }
  FakeTools fake;
  fake.rules(scenario({docker(args_of(kPortBindings), "", "Error: No such object: corvanti-mcp", 1)}));
  EXPECT_EQ(published_beyond_loopback(), std::nullopt);
}

TEST_F(Create, TheGuardStopsTheRunWhenAVolumeAppearsBetweenTheTwoLooks) {
  FakeTools fake;
  auto answer = create(fake, scenario({absent(), run_ok(),
                                       with(docker({"volume", "inspect", "corvanti-data"}, "[{}]"), {{"call", 2}})}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "Data-preservation assertion failed: about to mount 'corvanti_corvanti-data' but an existing corvanti "
            "volume 'corvanti-data' already contains your data. Refusing to continue to avoid orphaning your "
            "databases / machine ID / account. Rerun with the matching volume, or contact support.");
  const Calls calls = fake.calls();
  EXPECT_EQ(calls, concat({{kState},
                           volume_lookup(),
                           {{"docker", "volume", "inspect", "corvanti_corvanti-data"},
                            {"docker", "volume", "inspect", "corvanti-data"}}}));
  EXPECT_EQ(log_.note_text(), "");
}

TEST_F(Create, AnUpgradeKeepsTheVolumeTheOldContainerHadWhileItStillExists) {
  // The old container runs on corvanti-mcp-data; a stale corvanti_corvanti-data
  // beside it would win the name rules and leave the user's data behind.
  const std::string old_mounts = R"([{"Type":"bind","Source":"/home/ana","Destination":"/host"},)"
                                 R"({"Type":"volume","Name":"corvanti-mcp-data","Destination":"/data"}])";
  const Line inspect_previous{"docker", "volume", "inspect", "corvanti-mcp-data"};
  const json outdated =
      scenario({running(), other_image(), docker(args_of(kMounts), old_mounts + "\n"), docker(args_of(kStop), ""),
                docker(args_of(kRm), ""), run_ok(), docker({"volume", "inspect", "corvanti_corvanti-data"}, "[{}]")});
  {
    FakeTools fake;
    auto answer = create(fake, scenario({outdated, docker(args_of(inspect_previous), "[{}]")}));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(fake.calls(), (Calls{kState, kMounts, kContainerImage, kLatestImage, kPortBindings, kStop, kRm,
                                   inspect_previous, run_call("corvanti-mcp-data", home(), std::nullopt)}));
    EXPECT_EQ(log_.note_text(),
              kRemovedLine + "[installer] data volume in use: corvanti-mcp-data (preserved across updates)\n");
  }
  // Gone by the time the new container is made: the name rules decide.
  FakeTools fake;
  auto answer = create(fake, scenario({outdated, docker(args_of(inspect_previous), "", "Error: no such volume", 1)}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(fake.calls().back(), run_call("corvanti_corvanti-data", home(), std::nullopt));
}

#if !defined(_WIN32)
TEST_F(Create, TheProfileReachesDockerAsItsOwnBytes) {
  // A folder name that is not UTF-8 must still name that folder: shown to
  // the user with U+FFFD, but passed to docker byte for byte.
  const test::TempDir parent;
  const std::string raw = (parent.path() / "h\xF4te").string();
  std::filesystem::create_directory(raw);
  FakeTools fake;
  fake.rules(scenario({absent(), run_ok(), no_volumes()}));
  ASSERT_TRUE(create_and_start(std::nullopt, test::folders_in(raw), log_));
  const Line run = fake.calls().back();
  EXPECT_EQ(run.at(12 + ipv6_extra()), test::logged_bytes(raw + ":/host:ro"));
  EXPECT_EQ(run.at(14 + ipv6_extra()), test::logged_bytes("CORVANTI_HOST_HOME=" + raw));
}

TEST_F(Create, ARelativeHomeIsNeverMountedOrUsedAsAVolumeName) {
  // HOME=corvanti-data would read as the named volume of that name.
  test::ScopedEnv env("HOME", "corvanti-data");
  FakeTools fake;
  fake.rules(scenario({absent(), run_ok(), no_volumes()}));
  ASSERT_TRUE(create_and_start(std::nullopt, platform::current_folders(), log_));
  const std::string mount = fake.calls().back().at(12 + ipv6_extra());
  EXPECT_TRUE(mount.starts_with("/")) << mount;
  EXPECT_NE(mount, "corvanti-data:/host:ro");
}
#endif

// ---- health ----------------------------------------------------------------

// Time moves only when the command sleeps, plus `per_now` at every reading.
class FakeClock final : public platform::Clock {
 public:
  explicit FakeClock(duration per_now = {}) : per_now_(per_now) {}
  time_point now() override { return t_ += per_now_; }
  void sleep(duration d) override {
    sleeps.push_back(d);
    t_ += d;
  }
  std::vector<duration> sleeps;

 private:
  time_point t_{};
  duration per_now_;
};

using namespace std::chrono_literals;

TEST(Health, HealthyRecordCarriesTheSecondsSinceTheStart) {
  struct Case {
    std::string name;
    json rules;
    FakeClock::duration per_now;
    Calls calls;
    std::size_t pauses;
    std::string details;
  } cases[] = {
      {"first attempt",
       scenario({running(), docker(args_of(kHealth), "ok")}),
       400ms,
       {kState, kHealth},
       0,
       "Container running and health endpoint OK after 0.8s"},
      {"third attempt: absent, then stopped, then running",
       scenario(
           {with(absent(), {{"call", 1}}), with(stopped(), {{"call", 2}}), running(), docker(args_of(kHealth), "")}),
       0ms,
       {kState, kState, kState, kHealth},
       2,
       "Container running and health endpoint OK after 4.0s"},
      {"health request failing once",
       scenario({running(), with(docker(args_of(kHealth), "", "wget: can't connect", 1), {{"call", 1}}),
                 docker(args_of(kHealth), "")}),
       100ms,
       {kState, kHealth, kState, kHealth},
       1,
       "Container running and health endpoint OK after 2.3s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools fake;
    fake.rules(c.rules);
    FakeClock clock(c.per_now);
    RecordingLog log;
    const PrereqCheck check = check_health(clock, log);
    EXPECT_EQ(check.name, "Container Health");
    EXPECT_TRUE(check.passed);
    EXPECT_EQ(check.message, "Corvanti MCP server is healthy and responding.");
    EXPECT_EQ(check.details, c.details);
    EXPECT_EQ(fake.calls(), c.calls);
    EXPECT_EQ(clock.sleeps, std::vector<FakeClock::duration>(c.pauses, 2s));
  }
}

TEST(Health, TimesOutAfterTheSixtySecondWindowWhichIncludesSixtyItself) {
  // Attempts begin at 0, 2, ..., 60 s: 31 of them. A nanosecond later per
  // reading pushes the 31st past the limit.
  struct Case {
    std::string name;
    json rules;
    FakeClock::duration per_now;
    std::size_t attempts;
    bool health_requests;
  } cases[] = {
      {"container absent", scenario({absent()}), 0ns, 31, false},
      {"container absent, clock a hair later", scenario({absent()}), 1ns, 30, false},
      {"running state false", scenario({stopped()}), 0ns, 31, false},
      {"a Running flag given as text", scenario({docker(args_of(kState), R"({"Running":"true"})")}), 0ns, 31, false},
      {"a state that is not JSON", scenario({docker(args_of(kState), R"({"Running": tru)")}), 0ns, 31, false},
      {"server never answers", scenario({running(), docker(args_of(kHealth), "", "wget: bad address", 1)}), 0ns, 31,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools fake;
    fake.rules(c.rules);
    FakeClock clock(c.per_now);
    RecordingLog log;
    const PrereqCheck check = check_health(clock, log);
    EXPECT_FALSE(check.passed);
    EXPECT_EQ(check.message, "Health check timed out after 60 seconds. The container may still be starting up.");
    EXPECT_EQ(check.details, "Try running 'docker logs corvanti-mcp' to see container output.");
    EXPECT_EQ(clock.sleeps, std::vector<FakeClock::duration>(c.attempts, 2s));
    // A countdown before each attempt: 60 s left, then 58, ...
    ASSERT_EQ(log.statuses.size(), c.attempts);
    EXPECT_EQ(log.statuses.front(), "Waiting for the server to answer: 60 s left");
    if (c.per_now == 0ns) {
      EXPECT_EQ(log.statuses.back(), "Waiting for the server to answer: 0 s left");
    }
    Calls expected;
    for (std::size_t i = 0; i < c.attempts; ++i) {
      expected.push_back(kState);
      if (c.health_requests) expected.push_back(kHealth);
    }
    EXPECT_EQ(fake.calls(), expected);
  }
}

TEST(Health, DockerThatCannotBeStartedEndsTheCheckAtOnce) {
  const PrereqCheck no_docker{"Container Health", false, "Cannot run 'docker inspect'. Is Docker still running?",
                              "The docker command failed unexpectedly during health check."};
  RecordingLog log;
  {
    FakeTools fake;
    fake.remove("docker");
    FakeClock clock;
    EXPECT_EQ(to_record(check_health(clock, log)), to_record(no_docker));
    EXPECT_TRUE(clock.sleeps.empty());
  }
  FakeTools fake;
  fake.rules(scenario({with(absent(), {{"call", 2}, {"remove_file", test::shown(fake.program("docker"))}}), absent()}));
  FakeClock clock;
  EXPECT_EQ(to_record(check_health(clock, log)), to_record(no_docker));
  EXPECT_EQ(clock.sleeps.size(), 2u);
}

// ---- status and stop -------------------------------------------------------

TEST(Status, ReturnsDockersStateWithTheMountsAdded) {
  const std::string state = R"({"Status":"running","Running":true,"Paused":false,"Pid":4242,"ExitCode":0,)"
                            R"("StartedAt":"2025-01-02T03:04:05.678Z","Health":null,"Extra":{"z":1,"a":[1,"two"]}})";
  const std::string mounts =
      R"([{"Type":"volume","Name":"corvanti-data","Source":"/var/lib/docker/volumes/corvanti-data/_data",)"
      R"("Destination":"/data","Driver":"local","Mode":"z","RW":true,"Propagation":""},)"
      R"({"Type":"bind","Source":"/home/ana","Destination":"/host","Mode":"ro","RW":false,"Propagation":"rprivate"}])";
  FakeTools fake;
  fake.rules(scenario({docker(args_of(kState), "\n" + state + "\n"), docker(args_of(kMounts), mounts + "\n")}));
  auto result = status();
  ASSERT_TRUE(result) << result.error();
  json expected = json::parse(state);
  expected["Mounts"] = json::parse(mounts);
  expected["Mounts"][1]["Name"] = "";
  EXPECT_EQ(*result, expected);
  EXPECT_EQ(fake.calls(), (Calls{kState, kMounts}));

  // Through the command table, Docker's state members stay at the top level.
  const Answer answer = build_command_table().call("get_container_status", std::string_view("{}"));
  ASSERT_EQ(answer.kind, Answer::Kind::Success);
  const json page = json::parse(answer.text);
  EXPECT_EQ(page["Running"], true);
  EXPECT_EQ(page["Status"], "running");
  EXPECT_EQ(page["StartedAt"], "2025-01-02T03:04:05.678Z");
  EXPECT_EQ(page["Mounts"][0]["Destination"], "/data");
  EXPECT_EQ(page["Mounts"][0]["Name"], "corvanti-data");
}

TEST(Status, AnyJsonStateIsPassedOnUnchangedAndMountsOnlyJoinAnObject) {
  struct Case {
    std::string state, mounts;
    json expected;
  } cases[] = {
      {"[1,\"a\"]", "[]", json::parse("[1,\"a\"]")},
      {"\"weird\"", "[]", "weird"},
      {"null", "[]", nullptr},
      {R"({"Running":false})", "not json", json::parse(R"({"Running":false})")},
      {R"({"Running":false})", "{}", json::parse(R"({"Running":false})")},
      {R"({"Running":false,"Mounts":"docker's own"})", "[]",
       json::parse(R"({"Running":false,"Mounts":"docker's own"})")},
      {R"({"Running":true})", R"([{"Destination":"/data","Name":7},"x"])",
       json::parse(R"({"Running":true,"Mounts":[{"Destination":"/data","Name":""}]})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state + " / " + c.mounts);
    FakeTools fake;
    fake.rules(scenario({docker(args_of(kState), c.state), docker(args_of(kMounts), c.mounts)}));
    auto result = status();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, c.expected);
  }
  FakeTools fake;
  fake.rules(scenario({docker(args_of(kState), "{}"), docker(args_of(kMounts), "", "Error: No such object", 1)}));
  EXPECT_EQ(*status(), json::object());
  // Mounts nested past any sane depth are left out, never a crash.
  fake.rules(scenario({docker(args_of(kState), "{}"), docker(args_of(kMounts), std::string(100000, '[') + "]")}));
  EXPECT_EQ(*status(), json::object());
}

TEST(Status, FailuresAnswerTheirTexts) {
  struct Case {
    json rule;
    std::string error_start, error_end;
  } cases[] = {
      {docker(args_of(kState), "", "\nError: No such object: corvanti-mcp\n", 1),
       "Container 'corvanti-mcp' not found: Error: No such object: corvanti-mcp. It may not have been created yet.",
       ""},
      {docker(args_of(kState), "  {\"Running\": tru  \n"),
       "Failed to parse docker inspect output as JSON: ", ". Raw output: {\"Running\": tru"},
      // Nesting deep enough to exhaust the stack of a recursive reader.
      {docker(args_of(kState), std::string(100000, '[')),
       "Failed to parse docker inspect output as JSON: ", std::string(100000, '[')},
      {docker(args_of(kState), "{} {}"), "Failed to parse docker inspect output as JSON: ", ". Raw output: {} {}"},
      {docker(args_of(kState), ""), "Failed to parse docker inspect output as JSON: ", ". Raw output: "},
  };
  for (const auto& c : cases) {
    FakeTools fake;
    fake.rules(scenario({c.rule}));
    auto result = status();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
    EXPECT_TRUE(result.error().ends_with(c.error_end)) << result.error();
    EXPECT_EQ(fake.calls(), Calls{kState});
  }
  FakeTools fake;
  fake.remove("docker");
  EXPECT_EQ(status().error(),
            "Failed to run 'docker inspect': program 'docker' was not found on the PATH. "
            "Ensure Docker is installed and running.");
}

TEST(Status, TypedStateSaysKindHealthAndDataVolume) {
  using Kind = ContainerState::Kind;
  using Health = ContainerState::Health;
  const std::string data = R"([{"Destination":"/data","Name":"corvanti-data"},{"Destination":"/host","Name":""}])";
  struct Case {
    std::string name, state, mounts;
    Kind kind;
    Health health;
    std::optional<std::string> volume;
  } cases[] = {
      {"running with its volume", R"({"Status":"running","Running":true,"Health":null})", data, Kind::Running,
       Health::None, "corvanti-data"},
      {"Docker's flag alone", R"({"Running":true})", "[]", Kind::Running, Health::None, std::nullopt},
      {"its status alone", R"({"Status":"running"})", "[]", Kind::Running, Health::None, std::nullopt},
      {"paused: still running to Docker", R"({"Status":"paused","Running":true,"Paused":true})", data, Kind::Running,
       Health::None, "corvanti-data"},
      {"made, never started", R"({"Status":"created","Running":false})", data, Kind::Created, Health::None,
       "corvanti-data"},
      {"stopped", R"({"Status":"exited","Running":false,"ExitCode":137})", data, Kind::Exited, Health::None,
       "corvanti-data"},
      {"dead", R"({"Status":"dead","Running":false})", "[]", Kind::Exited, Health::None, std::nullopt},
      {"being removed", R"({"Status":"removing","Running":false})", "[]", Kind::Other, Health::None, std::nullopt},
      {"Docker's own health check", R"({"Status":"running","Running":true,"Health":{"Status":"unhealthy"}})", data,
       Kind::Running, Health::Unhealthy, "corvanti-data"},
      {"a health check starting", R"({"Status":"running","Running":true,"Health":{"Status":"starting"}})", "[]",
       Kind::Running, Health::Starting, std::nullopt},
      {"only a bind mount at /data", R"({"Status":"running","Running":true})",
       R"([{"Type":"bind","Destination":"/data","Name":""}])", Kind::Running, Health::None, std::nullopt},
      {"Docker's own Mounts member of another shape", R"({"Status":"exited","Mounts":"docker's own"})", data,
       Kind::Exited, Health::None, std::nullopt},
      {"a state that is no object", R"([1,"a"])", data, Kind::Other, Health::None, std::nullopt},
      {"a Running flag that is no boolean", R"({"Running":"yes","Status":"exited"})", "[]", Kind::Exited, Health::None,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools fake;
    fake.rules(scenario({docker(args_of(kState), c.state), docker(args_of(kMounts), c.mounts)}));
    const auto current = state();
    ASSERT_TRUE(current) << current.error();
    EXPECT_EQ(current->kind, c.kind);
    EXPECT_EQ(current->running(), c.kind == Kind::Running);
    EXPECT_TRUE(current->exists());
    EXPECT_EQ(current->health, c.health);
    EXPECT_EQ(current->data_volume, c.volume);
    // The page's answer is the same state object, built from this one read.
    EXPECT_EQ(*status(), current->docker);
  }

  // No container is an answer of its own, and the page's error.
  FakeTools fake;
  fake.rules(scenario({docker(args_of(kState), "", "Error: No such object: corvanti-mcp\n", 1)}));
  const auto absent = state();
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->kind, Kind::Absent);
  EXPECT_FALSE(absent->exists());
  EXPECT_FALSE(absent->running());
  EXPECT_EQ(absent->data_volume, std::nullopt);
  EXPECT_EQ(absent->absence, status().error());
  EXPECT_EQ(fake.calls(), (Calls{kState, kState}));
}

TEST(Stop, AnswersStoppedOrTheFailureText) {
  {
    FakeTools fake;
    fake.rules(scenario({docker(args_of(kStop), "corvanti-mcp\n")}));
    EXPECT_EQ(stop(), "Container 'corvanti-mcp' stopped.");
    EXPECT_EQ(fake.calls(), Calls{kStop});
  }
  {
    FakeTools fake;
    fake.rules(
        scenario({docker(args_of(kStop), "", "Error response from daemon: No such container: corvanti-mcp\n", 1)}));
    EXPECT_EQ(stop().error(),
              "Failed to stop container 'corvanti-mcp': Error response from daemon: No such container: "
              "corvanti-mcp. The container may not exist or may already be stopped.");
  }
  FakeTools fake;
  fake.remove("docker");
  EXPECT_EQ(stop().error(),
            "Failed to run 'docker stop corvanti-mcp': program 'docker' was not found on the PATH. "
            "Ensure Docker is running.");
}

}  // namespace
}  // namespace corvanti::container
