// The Win32 file primitives under Wine: linked settings files, replacing,
// reading and locking, and replacing the running program.
#if defined(_WIN32)
#include <gtest/gtest.h>

#include <windows.h>

#include <set>

#include "core/format.hpp"
#include "platform/platform.hpp"
#include "platform/platform_texts.hpp"
#include "platform/win32/win32.hpp"
#include "support.hpp"

namespace corvanti {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::win32::Handle;
using test::FakeTools;
using test::names_in;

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
