// The Win32 process layer under Wine: programs started through
// CreateProcessW with the command line the system decodes back exactly, their
// handles, console and lifetime, and the lookup of programs and npm shims.
#if defined(_WIN32)
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <array>
#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include "commands/clients.hpp"
#include "commands/docker_setup.hpp"
#include "commands/prereqs.hpp"
#include "commands/runner.hpp"
#include "core/format.hpp"
#include "platform/platform.hpp"
#include "platform/platform_texts.hpp"
#include "platform/win32/win32.hpp"
#include "platform/windows_rules.hpp"
#include "support.hpp"

namespace corvanti {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::win32::Handle;
using test::FakeTools;

// Runs the program like run_program, and once more when Wine failed to create
// the process with ERROR_INTERNAL_ERROR. Wine's CreateProcessW waits until
// the new process has been through Wine's own start-up and answers that
// error when it died on the way, without an exit code (seen once, on a loaded
// machine, for the first program a test group started). Windows answers as
// soon as the process exists, so the installer itself does not try again.
std::expected<ProcessOutput, StartFailure> run_despite_wine(const std::string& program,
                                                            const std::vector<std::string>& args) {
  const std::string lost_in_start_up =
      fill(msg::runner::kCreateProcess, {{"error", platform::win32::error_text(ERROR_INTERNAL_ERROR)}});
  auto run = run_program(program, args);
  if (!run && run.error() == lost_in_start_up) run = run_program(program, args);
  return run;
}

TEST(Win32Process, CollectsBothStreamsAndTheSignedExitCode) {
  FakeTools fake;
  fake.rules(json::array({
      test::answer("docker", {"quiet"}, "", "", 0),
      test::answer("docker", {"warns"}, "ok\r\n", "a warning\n", 0),
      test::answer("docker", {"all-bits"}, "", "", -1),
      {{"program", "docker"},
       {"args", {"chatty"}},
       {"stdout", std::string(64, 'o')},
       {"stderr", std::string(4096, 'e')},
       {"repeat", 4096}},
  }));
  struct Case {
    const char* arg;
    int exit;
    std::size_t out, err;
  } cases[] = {{"quiet", 0, 0, 0}, {"warns", 0, 4, 10}, {"all-bits", -1, 0, 0}, {"chatty", 0, 64 * 4096, 4096 * 4096}};
  for (const auto& c : cases) {
    auto run = run_despite_wine("docker", {c.arg});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, c.exit) << c.arg;
    EXPECT_EQ(run->stdout_text.size(), c.out) << c.arg;
    EXPECT_EQ(run->stderr_text.size(), c.err) << c.arg;
  }
  EXPECT_EQ(run_program("docker", {"warns"})->stdout_text, "ok\r\n");
}

TEST(Win32Process, StandardInputIsEmptyOrTheInstallersOwn) {
  FakeTools fake;
  fake.rules(json::array({{{"program", "docker"}, {"report", "stdin"}}}));
  auto empty = run_program("docker", {"stdin"});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->stdout_text, "");
  // The installer's own standard input, here a pipe holding a few bytes.
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  DWORD wrote = 0;
  ::WriteFile(write_end, "from the installer", 18, &wrote, nullptr);
  ::CloseHandle(write_end);
  const HANDLE own = ::GetStdHandle(STD_INPUT_HANDLE);
  ::SetStdHandle(STD_INPUT_HANDLE, read_end);
  auto inherited = run_program_raw("docker", {"stdin"}, platform::Stdin::Inherited);
  ::SetStdHandle(STD_INPUT_HANDLE, own);
  ::CloseHandle(read_end);
  ASSERT_TRUE(inherited) << describe(inherited.error());
  EXPECT_EQ(inherited->out, "from the installer");
}

TEST(Win32Process, OnlyTheThreeStandardHandlesReachTheChild) {
  FakeTools fake;
  fake.rules(json::array({{{"program", "docker"}, {"report", "handle"}}}));
  // An inheritable handle of the installer's that a plain CreateProcessW with
  // inheritance on would hand to every child.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE event = ::CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  test::ScopedEnv value("FAKE_HANDLE", std::to_string(reinterpret_cast<std::uintptr_t>(event)));
  auto run = run_program("docker", {"handle"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_text, "closed");
  EXPECT_EQ(::WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // the fake could not set it
  ::CloseHandle(event);
}

TEST(Win32Process, AMissingProgramIsAStartFailureAndTheSystemFolderComesFirst) {
  FakeTools fake;
  fake.remove("winget");
  auto run = run_program("winget", {"install"});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "program 'winget' was not found on the PATH");
  // A program that comes with the system is never taken from PATH.
  test::TempDir elsewhere;
  fs::copy_file(FAKE_PROGRAM_PATH, elsewhere / "cmd.exe");
  test::ScopedEnv path("PATH", platform::path_text(elsewhere.path()));
  fake.remove("cmd");
  auto cmd = run_system_program("cmd", {"/C", "ver"});
  ASSERT_FALSE(cmd);
  EXPECT_EQ(cmd.error(), "program 'cmd' was not found in the system folder");
  EXPECT_TRUE(fake.calls().empty());
}

TEST(Win32Process, AFileThatIsNoProgramFailsAtCreatingTheProcess) {
  test::TempDir dir;
  test::write_file(dir / "docker.exe", "not a program");
  auto run = platform::run_captured(dir / "docker.exe", {}, platform::Stdin::Empty);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().stage, platform::RunError::Stage::Start);
  EXPECT_TRUE(run.error().description.starts_with("could not create the process: ")) << run.error().description;
}

// The processes named `name` that `parent` started.
std::vector<DWORD> children_of(DWORD parent, std::wstring_view name) {
  std::vector<DWORD> found;
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == parent && ::lstrcmpiW(entry.szExeFile, std::wstring(name).c_str()) == 0) {
      found.push_back(entry.th32ProcessID);
    }
  }
  ::CloseHandle(snapshot);
  return found;
}

TEST(Win32Process, AProgramEndsWithTheInstallerThatStartedItEvenWhenItIsKilled) {
  // A pull that takes ten minutes, started by the terminal front end, which
  // is then ended from outside: the pull must not go on without it.
  FakeTools fake;
  fake.rules(json::array({{{"program", "docker"}, {"delay_ms", 600000}}}));
  std::wstring command_line = L"corvanti-cli.exe call pull_corvanti_image";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION cli{};
  ASSERT_TRUE(::CreateProcessW(fs::path(CORVANTI_CLI_PATH).c_str(), command_line.data(), nullptr, nullptr, FALSE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &startup, &cli));
  const Handle cli_process(cli.hProcess), cli_thread(cli.hThread);
  Handle pull;
  {
    // The front end is ended on every path out of this block.
    const std::unique_ptr<void, void (*)(void*)> ender(cli.hProcess, [](void* process) {
      ::TerminateProcess(process, 1);
      ::WaitForSingleObject(process, INFINITE);
    });
    for (int i = 0; i < 2400 && fake.calls().empty(); ++i) ::Sleep(25);
    ASSERT_EQ(fake.calls(), (std::vector<std::vector<std::string>>{{"docker", "pull", "corvanti/mcp:latest"}}));
    const std::vector<DWORD> pulls = children_of(cli.dwProcessId, L"docker.exe");
    ASSERT_EQ(pulls.size(), 1u);
    pull = Handle(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, pulls.front()));
    ASSERT_TRUE(pull);
    BOOL in_job = FALSE;
    EXPECT_TRUE(::IsProcessInJob(pull.get(), nullptr, &in_job) && in_job);
  }
  const DWORD ended = ::WaitForSingleObject(pull.get(), 20000);
  EXPECT_EQ(ended, WAIT_OBJECT_0);
  if (ended != WAIT_OBJECT_0) ::TerminateProcess(pull.get(), 1);
}

// A thread that runs one program through the runner, as the window's worker
// runs a command; ended (and joined) on every path out of a test.
class ProgramThread {
 public:
  ProgramThread(std::string program, std::vector<std::string> args)
      : thread_([this, program = std::move(program), args = std::move(args)] {
          id_ = platform::current_thread_id();
          auto run = run_program_raw(program, args);
          exit_code_ = run ? run->exit_code : 0xDEAD;
          done_ = true;
        }) {
    while (id_ == 0) std::this_thread::yield();
  }
  ProgramThread(const ProgramThread&) = delete;
  ProgramThread& operator=(const ProgramThread&) = delete;
  ~ProgramThread() {
    while (!done_) {
      platform::end_children_of(id_, true);
      ::Sleep(50);
    }
  }
  std::int64_t id() const { return id_; }
  bool done() const { return done_; }
  // The program's exit code once the thread has returned, 0xDEAD when it could not run.
  int wait() {
    if (thread_.joinable()) thread_.join();
    return exit_code_;
  }

 private:
  std::atomic<std::int64_t> id_{0};
  std::atomic<bool> done_{false};
  std::atomic<int> exit_code_{0};
  std::jthread thread_;
};

TEST(Win32Process, EndingAThreadsProgramsEndsThemAndNoOtherProcess) {
  // The window closes while a command's pull is held: the pull ends, but not
  // the copy a relaunch started (as start_detached starts it) nor a program
  // another thread runs.
  FakeTools fake;
  fake.rules(json::array({
      {{"program", "docker"}, {"args", {"pull", "held"}}, {"delay_ms", 600000}},
      {{"program", "winget"}, {"args", {"held"}}, {"delay_ms", 600000}},
      {{"program", "claude"}, {"args", {"relaunched"}}, {"delay_ms", 600000}},
  }));
  ASSERT_TRUE(platform::start_detached(fake.program("claude"), {"relaunched"}));
  std::vector<DWORD> relaunched;
  for (int i = 0; i < 2400 && relaunched.empty(); ++i, ::Sleep(25)) {
    relaunched = children_of(::GetCurrentProcessId(), L"claude.exe");
  }
  ASSERT_EQ(relaunched.size(), 1u);
  const Handle copy(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, relaunched.front()));
  ASSERT_TRUE(copy);
  const std::unique_ptr<void, void (*)(void*)> end_copy(copy.get(), [](void* process) {
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, INFINITE);
  });
  ProgramThread command("docker", {"pull", "held"});
  ProgramThread other("winget", {"held"});
  for (int i = 0; i < 2400 && fake.calls().size() < 3; ++i) ::Sleep(25);
  ASSERT_EQ(fake.calls().size(), 3u);

  EXPECT_EQ(platform::end_children_of(command.id(), false), 1);
  EXPECT_EQ(command.wait(), 1);
  EXPECT_EQ(::WaitForSingleObject(copy.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(other.done());
  // A thread that runs nothing now has nothing to end.
  EXPECT_EQ(platform::end_children_of(command.id(), true), 0);
  EXPECT_EQ(platform::end_children_of(platform::current_thread_id(), true), 0);

  EXPECT_EQ(platform::end_children_of(other.id(), true), 1);
  EXPECT_EQ(other.wait(), 1);
  EXPECT_EQ(::WaitForSingleObject(copy.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(Win32Process, AConsoleProgramSharesTheConsoleOfAnInstallerThatHasOne) {
  // The terminal front end runs in a console: its programs share it, so that
  // Ctrl+C reaches a pull and the console's input stays usable for it. (A
  // windowed installer's programs get a console without a window:
  // console/console_test.sh.)
  FakeTools fake;
  fake.rules(json::array({{{"program", "docker"}, {"report", "console"}}}));
  // Wine attaches a program started from a Unix shell to a console that
  // answers no console call: the test then takes a console of its own, and
  // gives its standard handles back at the end.
  DWORD attached = 0;
  const std::array<DWORD, 3> kinds{STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  std::array<HANDLE, 3> standard{};
  for (std::size_t i = 0; i < kinds.size(); ++i) standard[i] = ::GetStdHandle(kinds[i]);
  const bool own_console = ::GetConsoleProcessList(&attached, 1) == 0;
  if (own_console) {
    ::FreeConsole();
    ASSERT_TRUE(::AllocConsole());
  }
  const std::unique_ptr<void, std::function<void(void*)>> give_back(own_console ? &attached : nullptr, [&](void*) {
    ::FreeConsole();
    for (std::size_t i = 0; i < kinds.size(); ++i) ::SetStdHandle(kinds[i], standard[i]);
  });
  for (const auto input : {platform::Stdin::Empty, platform::Stdin::Inherited}) {
    auto run = run_program_raw("docker", {"console"}, input);
    ASSERT_TRUE(run) << describe(run.error());
    EXPECT_EQ(run->out.substr(run->out.find(' ') + 1), "shared") << run->out;
  }
}

// HKCU\Environment's Path as it was, put back at the end of a test.
class UserPathValue {
 public:
  UserPathValue() {
    DWORD size = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, L"Environment", L"Path", RRF_RT_ANY | RRF_NOEXPAND, &type_, nullptr, &size) !=
        ERROR_SUCCESS) {
      return;
    }
    old_.emplace(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(old_->size() * sizeof(wchar_t));
    ::RegGetValueW(HKEY_CURRENT_USER, L"Environment", L"Path", RRF_RT_ANY | RRF_NOEXPAND, &type_, old_->data(), &size);
    old_->resize(size / sizeof(wchar_t));
  }
  UserPathValue(const UserPathValue&) = delete;
  UserPathValue& operator=(const UserPathValue&) = delete;
  ~UserPathValue() {
    if (!old_) {
      ::RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Environment", L"Path");
    } else {
      ::RegSetKeyValueW(HKEY_CURRENT_USER, L"Environment", L"Path", type_, old_->data(),
                        static_cast<DWORD>(old_->size() * sizeof(wchar_t)));
    }
  }

 private:
  DWORD type_ = REG_EXPAND_SZ;
  std::optional<std::wstring> old_;
};

TEST(Win32Process, DockerThatWingetInstalledIsFoundOnRetryWithoutARestart) {
  // winget's Docker Desktop adds its folder to the PATH in the registry while
  // the installer runs; the installer's own PATH does not have it.
  FakeTools fake({"winget", "cmd"});
  test::TempDir root;
  const fs::path bin = root / "Docker" / "resources" / "bin";
  fs::create_directories(bin);
  fs::copy_file(FAKE_PROGRAM_PATH, bin / "docker.exe");
  const UserPathValue restored;
  // Written with a variable that the reader expands, as such values may be.
  // Only a process that has the variable sees the folder: the suites that
  // run at the same time in this prefix, some expecting no docker, do not.
  test::ScopedEnv home("CORVANTI_TEST_DOCKER_HOME", platform::path_text(root.path()));
  fake.rules(json::array({
      {{"program", "winget"},
       {"args_prefix", {"install"}},
       {"user_environment", {{"Path", "%CORVANTI_TEST_DOCKER_HOME%\\Docker\\resources\\bin"}}},
       {"stdout", "Successfully installed\n"}},
      test::answer("docker", {"--version"}, "Docker version 28.0.1, build 068a01e\n"),
      {{"program", "docker"}, {"args", {"path"}}, {"report", "path"}},
  }));
  EXPECT_FALSE(prereqs::check_docker_installed().passed);
  const auto installed = docker_setup::install_docker_runtime();
  ASSERT_TRUE(installed) << installed.error();
  const auto check = prereqs::check_docker_installed();
  EXPECT_TRUE(check.passed) << check.details.value_or("");
  EXPECT_EQ(check.message, "Docker version 28.0.1, build 068a01e");
  // The program gets that PATH too, with the installer's own entries first.
  auto path = run_program("docker", {"path"});
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(path->stdout_text.starts_with(test::shown(fake.dir() / "bin") + ";")) << path->stdout_text;
  EXPECT_TRUE(path->stdout_text.ends_with(";" + test::shown(bin))) << path->stdout_text;
}

// A folder with npm's shim for a program: NAME.cmd, which runs the fake
// (copied as NAME-code.exe) with %*, as npm's shims run node.
class NpmShim {
 public:
  explicit NpmShim(const std::string& name)
      : fake_({name + "-code"}), real_system_folder_("CORVANTI_TEST_SYSTEM_FOLDER", std::nullopt) {
    test::write_file(fake_.dir() / "bin" / (name + ".cmd"), "@ECHO off\r\n\"%~dp0\\" + name + "-code.exe\" %*\r\n");
  }
  FakeTools& fake() { return fake_; }

 private:
  FakeTools fake_;
  // The shim runs through the system's own cmd.exe.
  test::ScopedEnv real_system_folder_;
};

TEST(Win32Process, AnNpmShimRunsThroughCmdWithEachArgumentIntact) {
  NpmShim shim("claude");
  shim.fake().rules(json::array({{{"program", "claude-code"}, {"stdout", "done"}, {"exit", 3}}}));
  ASSERT_TRUE(platform::find_program("claude"));
  EXPECT_EQ(platform::find_program("claude")->filename(), fs::path("claude.cmd"));
  const std::vector<std::string> args{"mcp", "a b", "", R"(C:\my dir\)", "é 日本", "(x)", "a=b,c;d", "'q'", "--flag=1"};
  auto run = run_program("claude", args);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->stdout_text, "done");
  std::vector<std::string> call{"claude-code"};
  call.insert(call.end(), args.begin(), args.end());
  EXPECT_EQ(shim.fake().calls(), std::vector<std::vector<std::string>>{call});
}

TEST(Win32Process, AnArgumentCmdWouldInterpretIsRefusedAndNothingRuns) {
  NpmShim shim("claude");
  shim.fake().rules(json::array({{{"program", "*"}}}));
  test::TempDir dir;
  const std::string mark = platform::path_text(dir / "ran");
  const std::vector<std::string> hostile{"a\"b",       "\" & type nul > " + mark + " & \"",
                                         "%PATH%",     "50%",
                                         "a^b",        "x&type nul > " + mark,
                                         "a|b",        "<nul",
                                         ">" + mark,   "!PATH!",
                                         "line\rnext", "line\nnext"};
  const fs::path shim_path = *platform::find_program("claude");
  for (const auto& arg : hostile) {
    SCOPED_TRACE(arg);
    auto run = run_program("claude", {"mcp", arg});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), fill(msg::runner::kBatchArgument, {{"program", test::shown(shim_path)}, {"position", "2"}}));
  }
  EXPECT_TRUE(shim.fake().calls().empty());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Win32Process, ClaudeCodeInstalledWithNpmIsRegistered) {
  NpmShim shim("claude");
  shim.fake().rules(json::array({{{"program", "claude-code"}}}));
  test::TempDir profile;
  auto result = clients::configure_client("claude_code", {profile.path(), profile / "AppData" / "Roaming"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->success) << result->message;
  const auto calls = shim.fake().calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), (std::vector<std::string>{"claude-code", "mcp", "add", "--transport", "http", "corvanti",
                                                    "-s", "user", "http://localhost:4100/mcp"}));
}

TEST(Win32Process, EndingACommandEndsWhatItsProgramStarted) {
  // cmd.exe, running the shim, has started the program behind it: both end.
  NpmShim shim("claude");
  shim.fake().rules(json::array({{{"program", "claude-code"}, {"delay_ms", 600000}}}));
  ProgramThread command("claude", {"held"});
  for (int i = 0; i < 2400 && shim.fake().calls().empty(); ++i) ::Sleep(25);
  ASSERT_EQ(shim.fake().calls().size(), 1u);
  const std::vector<DWORD> cmds = children_of(::GetCurrentProcessId(), L"cmd.exe");
  ASSERT_EQ(cmds.size(), 1u);
  const std::vector<DWORD> behind = children_of(cmds.front(), L"claude-code.exe");
  ASSERT_EQ(behind.size(), 1u);
  const Handle program(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, behind.front()));
  ASSERT_TRUE(program);
  EXPECT_EQ(platform::end_children_of(command.id(), true), 1);
  command.wait();
  const DWORD ended = ::WaitForSingleObject(program.get(), 20000);
  EXPECT_EQ(ended, WAIT_OBJECT_0);
  if (ended != WAIT_OBJECT_0) ::TerminateProcess(program.get(), 1);
}

TEST(Win32Process, ProgramInAFolderWithSpacesAndNonAsciiLetters) {
  FakeTools fake;
  fake.rules(json::array({test::answer("docker", {"--version"}, "Docker version 28\n")}));
  test::TempDir root;
  const fs::path folder = root / fs::path(u8"Programme für Ärzte 日本");
  fs::create_directories(folder);
  fs::copy_file(FAKE_PROGRAM_PATH, folder / "docker.exe");
  fake.remove("docker");
  test::ScopedEnv path("PATH", "C:\\nowhere;" + platform::path_text(folder));
  auto run = run_program("docker", {"--version"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_text, "Docker version 28\n");
  EXPECT_EQ(platform::path_text(*platform::find_program("docker")), platform::path_text(folder / "docker.exe"));
}

// The system's own decoder, as a started program applies it to its command line.
std::vector<std::string> system_decoded(const std::string& line) {
  const std::u16string wide = platform::windows::utf8_to_utf16(line);
  int count = 0;
  LPWSTR* decoded = ::CommandLineToArgvW(reinterpret_cast<LPCWSTR>(wide.c_str()), &count);
  std::vector<std::string> out;
  for (int i = 1; decoded && i < count; ++i) {
    const std::wstring_view arg(decoded[i]);
    out.push_back(platform::windows::utf16_to_utf8(std::u16string(arg.begin(), arg.end())));
  }
  ::LocalFree(decoded);
  return out;
}

TEST(Win32Process, ThousandRandomArgumentListsArriveExactlyAsTheSystemDecodesThem) {
  // Every list is decoded by the system's CommandLineToArgvW; every tenth is
  // also given to a started program, which reports what it received (a
  // program start under Wine takes about 0.2 s).
  FakeTools fake;
  fake.rules(json::array({{{"program", "docker"}}}));
  std::mt19937 random(4242);
  const std::vector<std::string> pieces{" ", "\t",   "\"",         "\\",  "\\\\\\", "\\\"",   "a",     "Z",
                                        "é", "日本", "\U0001F600", "x y", "'",      "%PATH%", "^&|<>", "--flag=1"};
  std::vector<std::vector<std::string>> started;
  for (int round = 0; round < 1000; ++round) {
    std::vector<std::string> args(random() % 7);
    for (auto& arg : args) {
      for (unsigned n = random() % 6; n > 0; --n) arg += pieces[random() % pieces.size()];
      if (random() % 4 == 0) arg += "\\\\";  // backslashes before the closing quote
    }
    ASSERT_EQ(system_decoded(platform::windows::command_line("C:\\p.exe", args)), args);
    if (round % 10 != 0) continue;
    ASSERT_TRUE(run_program("docker", args));
    args.insert(args.begin(), "docker");
    started.push_back(std::move(args));
  }
  EXPECT_EQ(fake.calls(), started);
}

}  // namespace
}  // namespace corvanti
#endif
