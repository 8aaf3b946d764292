// Installer runs at the same moment, as separate corvanti-cli processes: two
// clients whose files are one file through a link, and two machine-identity
// runs on a fresh profile. Every pair must end as if the runs had taken turns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "commands/document.hpp"
#include "support.hpp"

namespace corvanti {
namespace {

using nlohmann::json;
using test::ScopedEnv;
using test::TempDir;
using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

// A corvanti-cli process started with `call NAME ARGS`, its standard output
// going to `out`.
pid_t start_cli(const std::string& name, const std::string& args, const fs::path& out) {
  const std::string program = CORVANTI_CLI_PATH;
  std::vector<std::string> words{program, "call", name, args};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  ::posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int exit_code(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// VS Code's and Zed's settings are one file here (VS Code's is a link to
// Zed's); each run adds its own entry. A settings file of some size makes each
// read-change-write take long enough for the two runs to overlap.
TEST(Concurrency, TwoClientsWritingOneFileBothKeepTheirEntries) {
  json settings = {{"history", json::array()}};
  for (int i = 0; i < 2000; ++i) settings["history"].push_back({{"id", i}, {"text", std::string(200, 'a' + i % 26)}});
  const std::string before = document::render(settings).value();
  const auto start = std::chrono::steady_clock::now();
  for (int pair = 0; pair < 12; ++pair) {
    SCOPED_TRACE(pair);
    TempDir home;
    ScopedEnv h("HOME", home.path().string());
    ScopedEnv x("XDG_CONFIG_HOME", std::nullopt);
    const fs::path zed = home / ".config/zed/settings.json", vscode = home / ".config/Code/User/settings.json";
    fs::create_directories(zed.parent_path());
    fs::create_directories(vscode.parent_path());
    write_file(zed, before);
    fs::create_symlink("../../zed/settings.json", vscode);

    const pid_t a = start_cli("configure_client", R"({"clientId":"vscode"})", home / "a.out");
    const pid_t b = start_cli("configure_client", R"({"clientId":"zed"})", home / "b.out");
    ASSERT_EQ(exit_code(a), 0);
    ASSERT_EQ(exit_code(b), 0);
    ASSERT_EQ(json::parse(read_file(home / "a.out"))["success"], true) << read_file(home / "a.out");
    ASSERT_EQ(json::parse(read_file(home / "b.out"))["success"], true) << read_file(home / "b.out");

    const json after = json::parse(read_file(zed));
    ASSERT_TRUE(fs::is_symlink(vscode));
    ASSERT_TRUE(after.contains("mcp") && after["mcp"]["servers"].contains("corvanti")) << "VS Code's entry was lost";
    ASSERT_TRUE(after.contains("context_servers") && after["context_servers"].contains("corvanti"))
        << "Zed's entry was lost";
    ASSERT_EQ(after["history"], settings["history"]);
    // Nothing is left beside the file: no temporary file, no lock file.
    ASSERT_EQ(std::distance(fs::directory_iterator(zed.parent_path()), fs::directory_iterator()), 1);
  }
  std::cout << "[          ] 12 pairs in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
            << " ms\n";
}

// Two runs on a profile without an id: one makes it, the other answers the
// same one, and both files hold it.
TEST(Concurrency, TwoMachineIdentityRunsAgreeOnOneId) {
  test::FakeTools fake;
  fake.rules(json::array({{{"program", "docker"}, {"args_prefix", json::array()}, {"exit", 1}}}));
  const auto start = std::chrono::steady_clock::now();
  for (int pair = 0; pair < 20; ++pair) {
    SCOPED_TRACE(pair);
    TempDir home;
    ScopedEnv h("HOME", home.path().string());
    const pid_t a = start_cli("generate_machine_id", "{}", home / "a.out");
    const pid_t b = start_cli("generate_machine_id", "{}", home / "b.out");
    ASSERT_EQ(exit_code(a), 0);
    ASSERT_EQ(exit_code(b), 0);
    const json first = json::parse(read_file(home / "a.out")), second = json::parse(read_file(home / "b.out"));
    ASSERT_EQ(first["machine_id"], second["machine_id"]);
    ASSERT_NE(first["is_new"], second["is_new"]) << "exactly one run makes the id";
    const fs::path folder = home / ".corvanti";
    ASSERT_EQ(read_file(folder / ".machine_id"), first["machine_id"]);
    ASSERT_EQ(json::parse(read_file(folder / "wrapper.json"))["machineId"], first["machine_id"]);
    ASSERT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
  }
  std::cout << "[          ] 20 pairs in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
            << " ms\n";
}

}  // namespace
}  // namespace corvanti
