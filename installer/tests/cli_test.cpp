// The terminal front end, run as a real process.
#include <gtest/gtest.h>

#include "commands/runner.hpp"
#include "app/commands.hpp"
#include "support.hpp"

namespace corvanti {
namespace {

using test::FakeTools;
using nlohmann::json;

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

TEST(Cli, ExitCodeTellsResultFromErrorFromRefusal) {
  FakeTools fake;
  fake.rules(json::array({test::answer("docker", {"--version"}, "Docker version 9\n")}));
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string out, err;
  } cases[] = {
      {{"call", "check_docker_installed"}, 0,
       R"({"name":"Docker Installed","passed":true,"message":"Docker version 9","details":"Docker version 9"})"
       "\n", ""},
      {{"call", "get_docker_install_url", "{}"}, 0,
       "\"https://docs.docker.com/engine/install/\"\n", ""},
      {{"call", "no_such_command"}, 2, "", "Command 'no_such_command' does not exist.\n"},
      {{"call", "check_os", "[1]"}, 2, "", "The arguments of command 'check_os' must be a JSON object.\n"},
  };
  for (const auto& c : cases) {
    const CliRun run = cli(c.args);
    EXPECT_EQ(run.exit, c.exit) << c.args[1];
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
  const CliRun failed = cli({"call", "install_docker_runtime"});
  EXPECT_EQ(failed.exit, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_TRUE(failed.err.starts_with("Automatic installation of Docker is offered on Windows only."));
}

TEST(Cli, ListPrintsEveryRegisteredName) {
  const CliRun run = cli({"list"});
  EXPECT_EQ(run.exit, 0);
  std::string expected;
  for (const auto& name : build_command_table().names()) expected += name + "\n";
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(cli({}).exit, 2);
  EXPECT_EQ(cli({"bogus"}).exit, 2);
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

TEST(Cli, ProgramBesideTheInstallerWinsOverThePath) {
  FakeTools fake;
  fake.rules(json::array({test::answer("docker", {"--version"}, "from PATH\n")}));
  test::TempDir own;
  std::filesystem::copy_file(CORVANTI_CLI_PATH, own / "corvanti-cli");
  std::filesystem::permissions(own / "corvanti-cli", std::filesystem::perms::owner_all);
  std::filesystem::create_symlink(FAKE_PROGRAM_PATH, own / "docker");
  // The program beside the installer answers from its own scenario.
  test::write_file(own / "scenario.json",
                   json{{"rules", {test::answer("docker", {"--version"}, "beside the installer\n")}}}.dump());
  test::ScopedEnv scenario("FAKE_SCENARIO", (own / "scenario.json").string());
  const CliRun run = cli(own / "corvanti-cli", {"call", "check_docker_installed"});
  EXPECT_NE(run.out.find("\"message\":\"beside the installer\""), std::string::npos) << run.out << run.err;
}

}  // namespace
}  // namespace corvanti
