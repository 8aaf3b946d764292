// The Win32 platform layer under Wine: programs started through CreateProcessW
// with the command line the system decodes back exactly, the known folders of
// the prefix, the system's own cmd and free-space call, and the file
// primitives.
#if defined(_WIN32)
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <array>
#include <atomic>
#include <memory>
#include <random>
#include <set>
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
using test::names_in;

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

TEST(Win32Runner, CollectsBothStreamsAndTheSignedExitCode) {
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

TEST(Win32Runner, StandardInputIsEmptyOrTheInstallersOwn) {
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

TEST(Win32Runner, OnlyTheThreeStandardHandlesReachTheChild) {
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

TEST(Win32Runner, AMissingProgramIsAStartFailureAndTheSystemFolderComesFirst) {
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

TEST(Win32Runner, AFileThatIsNoProgramFailsAtCreatingTheProcess) {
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

TEST(Win32Runner, AProgramEndsWithTheInstallerThatStartedItEvenWhenItIsKilled) {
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

TEST(Win32Runner, EndingAThreadsProgramsEndsThemAndNoOtherProcess) {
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

TEST(Win32Runner, AConsoleProgramSharesTheConsoleOfAnInstallerThatHasOne) {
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

TEST(Win32Runner, DockerThatWingetInstalledIsFoundOnRetryWithoutARestart) {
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

TEST(Win32Runner, AnNpmShimRunsThroughCmdWithEachArgumentIntact) {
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

TEST(Win32Runner, AnArgumentCmdWouldInterpretIsRefusedAndNothingRuns) {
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

TEST(Win32Runner, ClaudeCodeInstalledWithNpmIsRegistered) {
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

TEST(Win32Runner, EndingACommandEndsWhatItsProgramStarted) {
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

TEST(Win32Runner, ProgramInAFolderWithSpacesAndNonAsciiLetters) {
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

TEST(Win32Runner, ThousandRandomArgumentListsArriveExactlyAsTheSystemDecodesThem) {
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

// Runs the shipped corvanti-cli.exe, which knows no stand-ins.
platform::RawOutput cli(const std::vector<std::string>& args) {
  auto run = platform::run_captured(fs::path(CORVANTI_CLI_PATH), args, platform::Stdin::Empty);
  EXPECT_TRUE(run);
  return run ? *run : platform::RawOutput{};
}

TEST(Win32System, CheckOsAnswersFromTheSystemsOwnCmd) {
  const auto run = cli({"call", "check_os"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json check = json::parse(run.out);
  EXPECT_EQ(check["passed"], true);
  const std::string message = check["message"];
  EXPECT_TRUE(message.starts_with("windows Microsoft Windows ")) << message;
  EXPECT_TRUE(message.ends_with(" (x86_64)")) << message;
}

// ---- the disk check, the path of UTF-8 text, a linked settings file ----------

// The bytes the details of a disk record name as available.
std::uint64_t available_in(const std::string& details) {
  const std::string_view marker = ", Available: ";
  const auto at = details.find(marker);
  return at == std::string::npos ? 0 : std::stoull(details.substr(at + marker.size()));
}

// Windows 11 no longer comes with wmic: the disk check asks the system itself.
// The stand-ins' folder takes the system folder's place and holds no wmic.
TEST(Win32System, DiskCheckReadsTheProfilesDriveWithoutWmic) {
  FakeTools fake;
  ASSERT_FALSE(platform::find_system_program("wmic"));
  const platform::Folders folders = platform::current_folders();
  ASSERT_TRUE(folders.profile);
  const std::string profile = platform::path_text(*folders.profile);
  const fs::path root = platform::path_from_utf8(profile.substr(0, 2) + "\\");

  // Other programs write to the same disk meanwhile: the figure lies within
  // what the test reads itself just before and just after, give or take.
  const auto before = platform::free_bytes(root);
  const auto check = prereqs::check_disk_space(folders);
  const auto after = platform::free_bytes(root);
  ASSERT_TRUE(before && after);
  ASSERT_TRUE(check) << check.error();
  const std::uint64_t free = available_in(check->details.value_or(""));
  constexpr std::uint64_t kSlack = std::uint64_t{256} << 20;
  EXPECT_GE(free + kSlack, std::min(*before, *after)) << *check->details;
  EXPECT_LE(free, std::max(*before, *after) + kSlack) << *check->details;
  const PrereqCheck expected = prereqs::disk_space_record(profile, free);
  EXPECT_EQ(check->passed, expected.passed);
  EXPECT_EQ(check->message, expected.message);
  EXPECT_EQ(check->details, expected.details);
  EXPECT_TRUE(fake.calls().empty());  // no program ran for it

  // A drive that is not there: the system's words for it, and the drive named.
  const DWORD drives = ::GetLogicalDrives();
  char letter = 'Z';
  while (letter > 'D' && (drives & (1u << (letter - 'A')))) --letter;
  ASSERT_FALSE(drives & (1u << (letter - 'A')));
  const std::string drive = std::string(1, letter) + ":";
  const auto missing =
      prereqs::check_disk_space(platform::Folders{platform::path_from_utf8(drive + "\\Users\\ana"), {}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Could not determine free space for drive " + drive + " ("))
      << missing.error();
  EXPECT_TRUE(missing.error().ends_with("). Try running the installer as administrator.")) << missing.error();
}

// The shipped program, with the prefix's own system folder, answers the disk
// row from the system too, and the Check screen's four rows pass it.
TEST(Win32System, TheShippedProgramsDiskCheckPasses) {
  const auto disk = cli({"call", "check_disk_space"});
  ASSERT_EQ(disk.exit_code, 0) << disk.out << disk.err;
  const json record = json::parse(disk.out);
  EXPECT_EQ(record["name"], "Disk Space");
  EXPECT_GT(available_in(record["details"]), 0u) << record;
  const auto all = cli({"call", "check_all_prereqs"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  const json checks = json::parse(all.out);
  ASSERT_EQ(checks.size(), 4u);
  EXPECT_EQ(checks[1]["name"], "Disk Space");
  EXPECT_EQ(checks[1]["message"].get<std::string>().find("Check failed"), std::string::npos) << checks[1];
  EXPECT_EQ(checks[1]["passed"], record["passed"]);
}

// Text from a command line or the page names the file it spells, whatever
// the ANSI code page (Wine's is 1252 here, where "ö" is two other letters and
// "日本" none).
TEST(Win32Paths, UTF8TextNamesTheFileItSpells) {
  const std::string name = "Jörg Zoë 日本 \xF0\x9F\x93\x81.json";
  const fs::path path = platform::path_from_utf8(name);
  EXPECT_EQ(path.native(), std::wstring(L"J\u00F6rg Zo\u00EB \u65E5\u672C \U0001F4C1.json"));
  EXPECT_EQ(platform::path_text(path), name);
  // Bytes that are no text become U+FFFD, as everywhere text is decoded.
  EXPECT_EQ(platform::path_from_utf8("a\xFF"
                                     "b")
                .native(),
            std::wstring(L"a\uFFFDb"));
  EXPECT_TRUE(platform::path_from_utf8("").empty());
}

// A link made with CreateSymbolicLinkW, or nothing where the system makes no
// links (Wine 8 answers success and makes none).
bool make_link(const fs::path& link, const std::wstring& target) {
  ::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool is_link(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A client's settings file kept in a dotfiles folder and linked into the
// profile: the link stays, the file it leads to (through a chain of links,
// relative ones read from their own folder) takes the content, and the lock
// is the target's.
TEST(Win32Files, ALinkedSettingsFileStaysALinkAndItsTargetIsReplaced) {
  test::TempDir dir;
  fs::create_directories(dir / "dotfiles");
  fs::create_directories(dir / fs::path(u8"profile Zoë") / ".cursor");
  const fs::path target = dir / "dotfiles" / "mcp.json";
  ASSERT_TRUE(platform::replace_file(target, "old"));
  const fs::path middle = dir / "dotfiles" / "current.json";
  const fs::path link = dir / fs::path(u8"profile Zoë") / ".cursor" / "mcp.json";
  if (!make_link(middle, L"mcp.json")) GTEST_SKIP() << "this system makes no symbolic links (Wine 8 does not)";
  ASSERT_TRUE(make_link(link, (dir / "dotfiles" / "current.json").native()));

  const auto lock = platform::lock_file_for(link);
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_EQ(platform::path_text(*lock), platform::path_text(dir / "dotfiles" / ".mcp.json.lock"));
  ASSERT_TRUE(platform::replace_file(link, "new"));
  EXPECT_TRUE(is_link(link));
  EXPECT_TRUE(is_link(middle));
  EXPECT_FALSE(is_link(target));
  EXPECT_EQ(*platform::read_file(target), "new");
  EXPECT_EQ(names_in(link.parent_path()), std::set<std::string>{"mcp.json"});
  EXPECT_EQ(names_in(dir / "dotfiles"), (std::set<std::string>{"current.json", "mcp.json"}));

  // The refusals are the target's: read-only, or not a file.
  ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
  const auto read_only = platform::replace_file(link, "newer");
  ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_FALSE(read_only);
  EXPECT_EQ(*platform::read_file(target), "new");
  const fs::path second = dir / "second name.json";
  ASSERT_TRUE(::CreateHardLinkW(second.c_str(), target.c_str(), nullptr));
  EXPECT_FALSE(platform::replace_file(link, "newer"));
  EXPECT_EQ(*platform::read_file(second), "new");
  fs::remove(second);
  const fs::path to_folder = dir / "to-folder.json";
  ASSERT_TRUE(make_link(to_folder, (dir / "dotfiles").native()));
  EXPECT_FALSE(platform::replace_file(to_folder, "x"));
  // A link whose target is not there yet: the write makes the target.
  const fs::path dangling = dir / "dangling.json";
  ASSERT_TRUE(make_link(dangling, L"dotfiles\\made.json"));
  ASSERT_TRUE(platform::replace_file(dangling, "made"));
  EXPECT_TRUE(is_link(dangling));
  EXPECT_EQ(*platform::read_file(dir / "dotfiles" / "made.json"), "made");
}

TEST(Win32Folders, KnownFoldersOfTheProfileFindAndConfigureClients) {
  const platform::Folders real = platform::current_folders();
  ASSERT_TRUE(real.profile && real.roaming);
  EXPECT_EQ(platform::path_text(*real.roaming), platform::path_text(*real.profile / "AppData" / "Roaming"));
  const std::string profile_text = platform::path_text(*real.profile);
  EXPECT_TRUE(profile_text.starts_with("C:\\") || profile_text.starts_with("c:\\")) << profile_text;

  // Detection reads the prefix's real profile (a .cursor folder that was
  // there before is the user's own and stays).
  const fs::path cursor_folder = *real.profile / ".cursor";
  const bool made = fs::create_directories(cursor_folder);
  bool cursor_installed = false;
  for (const auto& client : clients::detect_mcp_clients(real)) {
    if (client.id == "cursor") {
      cursor_installed = client.installed;
      EXPECT_EQ(client.config_path, profile_text + "\\.cursor\\mcp.json");
    }
  }
  if (made) fs::remove(cursor_folder);
  EXPECT_TRUE(cursor_installed);

  // A profile whose name has non-ASCII letters reaches the file as wide text.
  test::TempDir root;
  const fs::path profile = root / fs::path(u8"Zoë Ñandú 日本");
  const platform::Folders folders{profile, profile / "AppData" / "Roaming"};
  fs::create_directories(profile / ".cursor");
  fs::create_directories(profile / "AppData" / "Roaming" / "Claude");
  for (const char* id : {"cursor", "claude_desktop"}) {
    auto result = clients::configure_client(id, folders);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->success) << result->message;
  }
  const auto cursor = platform::read_file(profile / ".cursor" / "mcp.json");
  ASSERT_TRUE(cursor) << cursor.error();
  EXPECT_EQ(json::parse(*cursor)["mcpServers"]["corvanti"]["url"], "http://localhost:4100/mcp");
  const auto desktop = platform::read_file(profile / "AppData" / "Roaming" / "Claude" / "claude_desktop_config.json");
  ASSERT_TRUE(desktop) << desktop.error();
  EXPECT_EQ(json::parse(*desktop)["mcpServers"]["corvanti"]["command"], "docker");
}

TEST(Win32Files, ReplaceReadAndLock) {
  test::TempDir dir;
  const fs::path file = dir / fs::path(u8"réglages.json");
  ASSERT_TRUE(platform::replace_file(file, "one"));
  ASSERT_TRUE(platform::replace_file(file, "two"));
  EXPECT_EQ(*platform::read_file(file), "two");
  // Only the file itself is left: no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);

  ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
  const auto refused = platform::replace_file(file, "three");
  ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_FALSE(refused);
  EXPECT_EQ(*platform::read_file(file), "two");

  EXPECT_FALSE(platform::read_file(dir.path()));
  EXPECT_FALSE(platform::read_file(dir / "missing.json"));
  EXPECT_FALSE(platform::replace_file(dir.path(), "x"));
  // A device is never read (the system may refuse it sooner than the type check).
  EXPECT_FALSE(platform::read_file(fs::path(L"\\\\.\\NUL")));

  const auto lock_path = platform::lock_file_for(file);
  ASSERT_TRUE(lock_path);
  EXPECT_EQ(platform::path_text(*lock_path), platform::path_text(dir / fs::path(u8".réglages.json.lock")));
  {
    auto lock = platform::FileLock::take(*lock_path);
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_TRUE(fs::exists(*lock_path));
  }
  EXPECT_FALSE(fs::exists(*lock_path));
  EXPECT_TRUE(platform::FileLock::take(*lock_path));
}

TEST(Win32System, RandomBytesAndFreeSpace) {
  std::array<std::byte, 64> a{}, b{};
  platform::random_bytes(a);
  platform::random_bytes(b);
  EXPECT_NE(a, b);
  auto free = platform::free_bytes(*platform::profile_dir());
  ASSERT_TRUE(free) << free.error();
  EXPECT_GT(*free, 0u);
  EXPECT_TRUE(platform::os_version());
}

// A copy of the fake program running from `file` with the rule below: it logs
// its call, then reads its standard input to the end and exits with 7. So it
// runs, from the file it was started from, until finish() closes that input.
class RunningProgram {
 public:
  static nlohmann::json rule(const std::string& name) { return {{"program", name}, {"report", "stdin"}, {"exit", 7}}; }

  explicit RunningProgram(const fs::path& file) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, &inheritable, 0)) return;
    const Handle child_input(read);
    input_ = Handle(write);
    ::SetHandleInformation(input_.get(), HANDLE_FLAG_INHERIT, 0);
    const Handle nul(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_input.get();
    startup.hStdOutput = startup.hStdError = nul.get();
    std::wstring command_line = L"\"" + file.native() + L"\"";
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(file.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &info)) {
      return;
    }
    ::CloseHandle(info.hThread);
    process_ = Handle(info.hProcess);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram() {
    if (process_ && running()) ::TerminateProcess(process_.get(), 1);
    if (process_) ::WaitForSingleObject(process_.get(), INFINITE);
  }

  // Whether it got as far as its own code (its call is in the fake's log).
  bool started(const FakeTools& fake, std::size_t calls_before) const {
    for (int i = 0; process_ && i < 2400; ++i) {
      if (fake.calls().size() > calls_before) return true;
      ::Sleep(25);
    }
    return false;
  }
  bool running() const { return ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
  // Lets it end and answers its exit code.
  DWORD finish() {
    input_.reset();
    if (::WaitForSingleObject(process_.get(), 60000) != WAIT_OBJECT_0) return 0xDEAD;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
  }

 private:
  Handle input_, process_;
};

// Whether the file holds exactly these bytes (a program's bytes are not worth printing).
testing::AssertionResult holds(const fs::path& file, const std::string& bytes) {
  const std::string content = test::read_file(file);
  if (content == bytes) return testing::AssertionSuccess();
  return testing::AssertionFailure() << test::shown(file) << " holds " << content.size()
                                     << " other bytes than the expected " << bytes.size();
}

TEST(Win32ProgramUpdate, TheRunningProgramIsRenamedAsideRunsOnAndIsRemovedOnceItEnded) {
  FakeTools fake;
  fake.rules(json::array({RunningProgram::rule("prog")}));
  test::TempDir dir;
  const fs::path program = dir / "prog.exe";
  fs::copy_file(FAKE_PROGRAM_PATH, program);
  const std::string old_bytes = test::read_file(program);
  const std::string new_bytes = old_bytes + "\nthe new build";  // still a program: data after its image
  // An update that was interrupted once left its .old file behind.
  test::write_file(dir / "prog.exe.old", "stale");

  RunningProgram old(program);
  ASSERT_TRUE(old.started(fake, 0));
  // What the update has to work around: the running file cannot be removed.
  ASSERT_FALSE(::DeleteFileW(program.c_str()));

  const auto replaced = platform::replace_program(program, new_bytes);
  ASSERT_TRUE(replaced) << replaced.error().text;
  EXPECT_TRUE(holds(program, new_bytes));
  EXPECT_TRUE(holds(dir / "prog.exe.old", old_bytes));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"prog.exe", "prog.exe.old"}));
  EXPECT_TRUE(old.running());

  // Still running: left for a later start.
  platform::remove_stale_program_files(program);
  EXPECT_TRUE(fs::exists(dir / "prog.exe.old"));

  EXPECT_EQ(old.finish(), 7u);  // the old program ran on to its own end
  platform::remove_stale_program_files(program);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"prog.exe"});
  // The program's name now starts the new file.
  const auto run = platform::run_captured(program, {}, platform::Stdin::Empty);
  ASSERT_TRUE(run) << run.error().description;
  EXPECT_EQ(run->exit_code, 7);
}

TEST(Win32ProgramUpdate, AnOldFileThatStillRunsIsKeptAndCleanUpTakesOnlyTheUpdatesOwnNames) {
  // Two updates while the first program still runs: its .old file cannot be
  // removed, so the second puts its own old file under a name of its own.
  FakeTools fake;
  fake.rules(json::array({RunningProgram::rule("prog")}));
  test::TempDir dir;
  const fs::path program = dir / "prog.exe";
  fs::copy_file(FAKE_PROGRAM_PATH, program);
  const std::string first = test::read_file(program);
  RunningProgram old(program);
  ASSERT_TRUE(old.started(fake, 0));
  ASSERT_TRUE(platform::replace_program(program, "second"));
  const auto again = platform::replace_program(program, "third");
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(test::read_file(program), "third");
  EXPECT_TRUE(holds(dir / "prog.exe.old", first));
  std::vector<std::string> unique;
  for (const auto& name : names_in(dir.path())) {
    if (name.starts_with("prog.exe.old.")) unique.push_back(name);
  }
  ASSERT_EQ(unique.size(), 1u);
  EXPECT_EQ(unique[0].size(), std::string("prog.exe.old.").size() + 8);
  EXPECT_EQ(test::read_file(dir / unique[0]), "second");

  // What an interrupted update leaves, in any case, and names that only look alike.
  const std::vector<std::string> leftovers = {"prog.exe.new.Ab3dE5f7", "PROG.EXE.OLD.abcdefgh", "prog.exe.OLD"};
  const std::set<std::string> others = {"prog.exe",
                                        "prog.exe.older",
                                        "prog.exe.old.txt",
                                        "prog.exe.new.Ab3dE5",
                                        "prog.exe.new.Ab3dE5f7x",
                                        "prog.exe.new.Ab3d-5f7",
                                        "other.exe.old",
                                        "xprog.exe.old"};
  for (const auto& name : leftovers) test::write_file(dir / name, "x");
  for (const auto& name : others) {
    if (name != "prog.exe") test::write_file(dir / name, "x");
  }
  EXPECT_EQ(old.finish(), 7u);
  platform::remove_stale_program_files(program);
  EXPECT_EQ(names_in(dir.path()), others);
}

TEST(Win32ProgramUpdate, WhenTheNewFileCannotBeWrittenNothingChanges) {
  // Wine runs as root here and so ignores the folders' permissions: a folder
  // that does not exist stands for one the user may not write to (both fail
  // at the same step, before anything is renamed).
  test::TempDir dir;
  const fs::path missing = dir / "missing";
  const fs::path read_only = dir / "read-only.exe";
  test::write_file(read_only, "old");
  ::SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY);
  struct Case {
    fs::path program;
    std::string error;
  } cases[] = {
      {missing / "prog.exe",
       fill(msg::program_update::kWriteNew,
            {{"folder", test::shown(missing)}, {"error", platform::win32::error_text(ERROR_PATH_NOT_FOUND)}})},
      {read_only, std::string(msg::program_update::kReadOnly)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(test::shown(c.program));
    const auto before = names_in(dir.path());
    const auto replaced = platform::replace_program(c.program, "new");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().text, c.error);
    EXPECT_FALSE(replaced.error().program_moved);
    EXPECT_EQ(names_in(dir.path()), before);
  }
  EXPECT_EQ(test::read_file(read_only), "old");
  ::SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(Win32ProgramUpdate, AFailedFinalMoveGivesTheRunningProgramItsNameBack) {
  FakeTools fake;
  fake.rules(json::array({RunningProgram::rule("prog")}));
  test::TempDir dir;
  const fs::path program = dir / "prog.exe";
  fs::copy_file(FAKE_PROGRAM_PATH, program);
  const std::string old_bytes = test::read_file(program);
  RunningProgram old(program);
  ASSERT_TRUE(old.started(fake, 0));

  // A scanner holding the new file open, as one may on Windows, stops the
  // move; the name stays free for the old file to return.
  Handle scanner;
  const auto replaced = platform::replace_program(program, "new", [&] {
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename().native().starts_with(L"prog.exe.new.")) {
        scanner = Handle(::CreateFileW(entry.path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      }
    }
  });
  ASSERT_TRUE(scanner);
  ASSERT_FALSE(replaced);
  EXPECT_FALSE(replaced.error().program_moved);
  EXPECT_EQ(replaced.error().text,
            fill(msg::program_update::kMoveIntoPlace,
                 {{"path", test::shown(program)}, {"error", platform::win32::error_text(ERROR_SHARING_VIOLATION)}}));
  EXPECT_TRUE(holds(program, old_bytes));
  EXPECT_FALSE(fs::exists(dir / "prog.exe.old"));
  EXPECT_TRUE(old.running());
  // The new file could not be removed while the scanner held it: the next start does.
  scanner.reset();
  platform::remove_stale_program_files(program);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"prog.exe"});

  // Something at the program's name blocks the way back too: the error says
  // where the program is now.
  const auto blocked = platform::replace_program(program, "new", [&] { fs::create_directory(program); });
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().program_moved);  // so the update's error does not call it unchanged
  EXPECT_EQ(blocked.error().text, fill(msg::program_update::kNotRestored,
                                       {{"path", test::shown(program)},
                                        {"error", platform::win32::error_text(ERROR_ALREADY_EXISTS)},
                                        {"restore_error", platform::win32::error_text(ERROR_ALREADY_EXISTS)},
                                        {"aside", test::shown(dir / "prog.exe.old")}}));
  EXPECT_TRUE(holds(dir / "prog.exe.old", old_bytes));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"prog.exe", "prog.exe.old"}));
  EXPECT_EQ(old.finish(), 7u);
}

}  // namespace
}  // namespace corvanti
#endif
