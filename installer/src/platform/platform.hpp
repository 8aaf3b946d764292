// Everything the installer asks of the operating system goes through here.
// One implementation per platform lives in posix/ and win32/.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanti::platform {

// ---- folders ---------------------------------------------------------------

// The user's profile folder (POSIX: $HOME when it is an absolute path, else
// the password database's home; a relative HOME would name a folder below
// whatever the current folder happens to be).
std::optional<std::filesystem::path> profile_dir();

// The roaming application data folder (POSIX: $XDG_CONFIG_HOME when it is an
// absolute path, else the profile folder's .config).
std::optional<std::filesystem::path> roaming_app_data_dir();

// The two folders the installer's files live under, looked up afresh on every
// use; commands take them as a parameter so tests can pass folders of their own.
struct Folders {
  std::optional<std::filesystem::path> profile;  // the user's profile (POSIX: $HOME)
  std::optional<std::filesystem::path> roaming;  // roaming app data (POSIX: $XDG_CONFIG_HOME or ~/.config)
};
Folders current_folders();

// A path as UTF-8 text for messages and the page; bytes that do not form
// characters become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// A path as an argument for an outside program: its own bytes on POSIX (a
// name that is not UTF-8 must still name the same folder), UTF-8 on Windows.
std::string path_argument(const std::filesystem::path& path);

// True when the path's native form is valid text.
bool path_is_valid_text(const std::filesystem::path& path);

// The path that UTF-8 text names (a command line's argument, a page's value,
// a name put together from text): Windows converts it through UTF-16, where
// the C++ library would read narrow text in the ANSI code page and name
// another file; POSIX takes its bytes as they are.
std::filesystem::path path_from_utf8(std::string_view text);

// ---- files -----------------------------------------------------------------

// The most a file the installer reads may hold. Configuration files are a few
// kilobytes; anything larger is refused rather than read into memory.
inline constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

// The whole file, which must be a regular file (links followed) of at most
// kMaxFileBytes. A named pipe, socket or device is refused without waiting on
// it or reading it. The error is the system's description, or says why the
// item is not read.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Creates the folder and every missing ancestor; an existing folder is fine.
std::expected<void, std::string> create_folders(const std::filesystem::path& folder);

// Replaces the file's content as one step: the bytes go to a temporary file in
// the same folder, which is flushed to disk and renamed over the old file, so
// a crash leaves either the old or the new content, never a mix. The old
// file's permission bits, extended attributes (its ACL among them) and, where
// allowed, owner are kept; a new file gets the folder's defaults. A link is
// written through to its target and stays a link. Refused, leaving the file
// as it is: a file without any write permission bit (read-only, as it would
// be on Windows), a file with more than one name (the other names would keep
// the old content) and anything that is not a regular file.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

// Installs new bytes as the program file, which may be the running program
// itself. POSIX: replace_file (the running program keeps its old file until it
// ends). Windows, which refuses to overwrite a running program but lets it be
// renamed: the bytes go to "NAME.new.XXXXXXXX" beside the program (eight
// random letters and digits) and are flushed to disk; the program is renamed
// aside to "NAME.old" (a stale one is removed first; while that one still runs,
// "NAME.old.XXXXXXXX" instead); the new file takes the program's name. When
// that last move fails, the program gets its name back and the new file is
// removed (when something holds it open, the next start's
// remove_stale_program_files does). A folder where the new file cannot be written leaves everything as
// it was. A read-only program file is refused. The error names the failed step.
struct ProgramReplaceError {
  std::string text;
  // The program is no longer at its name: both the final move and the way
  // back failed, and the text says where it is now. Otherwise nothing changed.
  bool program_moved = false;
};
std::expected<void, ProgramReplaceError> replace_program(const std::filesystem::path& program, std::string_view bytes);

#if defined(_WIN32)
// replace_program with a call made once the program has been renamed aside,
// just before the new file takes its name: the tests put an obstacle there.
std::expected<void, ProgramReplaceError> replace_program(const std::filesystem::path& program, std::string_view bytes,
                                                         const std::function<void()>& before_final_move);
#endif

// Removes what replace_program leaves beside the program on Windows: NAME.old,
// NAME.old.XXXXXXXX and an interrupted update's NAME.new.XXXXXXXX (NAME the
// program's file name, XXXXXXXX eight letters or digits; nothing else). One
// that cannot be removed yet, because it still runs, is quietly left for a
// later start. POSIX: nothing is left, nothing to do.
void remove_stale_program_files(const std::filesystem::path& program);

// An exclusive advisory lock on a lock file, held until the object is
// destroyed, so that installer runs which rewrite the same file take turns.
// The lock file is made when missing and removed again on release; a lock
// file left behind by a run that was killed is simply taken over.
class FileLock {
 public:
  // Waits until the lock at `lock_file` is free and takes it. The error is the
  // system's description, or says that the item there is not a regular file.
  static std::expected<FileLock, std::string> take(const std::filesystem::path& lock_file);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  FileLock(std::intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  void release() noexcept;

  std::intptr_t handle_ = -1;  // POSIX: the descriptor; Windows: the HANDLE
  std::filesystem::path path_;
};

// The lock file that guards rewrites of `path`: ".NAME.lock" beside the file
// the path finally names, so that every link to one file shares one lock (a
// long NAME is cut short, so the lock's name always fits).
std::expected<std::filesystem::path, std::string> lock_file_for(const std::filesystem::path& path);

// ---- processes -------------------------------------------------------------

// Resolves a bare program name in each absolute PATH entry, in order. Neither
// the current folder nor the installer's own folder is ever searched: an
// installer is often run from a downloads folder, where a planted `docker`
// would otherwise win. Windows: after the system folders, in the PATH the
// system has now (see windows::merged_path), so that a program installed
// while the installer runs is found; NAME.cmd when there is no NAME.exe.
std::optional<std::filesystem::path> find_program(const std::string& name);

// Resolves a program that comes with the system itself (`cmd`, `wmic`).
// Windows: only the system folder and its wbem folder, never PATH, so that
// nothing placed elsewhere can stand in for it. POSIX: as find_program.
std::optional<std::filesystem::path> find_system_program(const std::string& name);

enum class Stdin {
  Empty,      // the child reads end of input at once
  Inherited,  // the child shares the installer's standard input
};

struct RawOutput {
  std::int32_t exit_code = 0;  // a child killed by signal N reports -N
  std::string out;             // raw bytes of standard output
  std::string err;             // raw bytes of standard error
};

struct RunError {
  enum class Stage { Start, Wait } stage;
  std::string description;
};

enum class Stream { Out, Err };

// Sees each piece of output as it arrives.
using OutputObserver = std::function<void(Stream, std::string_view)>;

// Starts the resolved program with the argument vector (no shell), drains
// both output pipes at the same time, waits for it and releases everything.
// Only descriptors 0, 1 and 2 reach the child. Windows: a batch file runs
// through the system's cmd.exe, and an argument cmd.exe would interpret is
// refused before anything starts (see windows::batch_command_line); the
// child's PATH is the one find_program searches; a console program opens no
// console window.
std::expected<RawOutput, RunError> run_captured(const std::filesystem::path& program,
                                                const std::vector<std::string>& args, Stdin stdin_mode,
                                                const OutputObserver& observer = {});

#if defined(_WIN32)
// The installer's own arguments (without the program name) as UTF-8, decoded
// from the system's UTF-16 command line; the C runtime's `argv` would have
// gone through the ANSI code page.
std::vector<std::string> command_line_arguments();
#endif

// The running program's own file, as it was when first asked (an update may
// replace it later; ask early).
std::expected<std::filesystem::path, std::string> running_program();

// Starts the program with the arguments and lets it run on its own: it is
// not tied to this process, which does not wait for it (a relaunch).
std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args);

// Opens the address with the user's default handler for it (a browser, a
// mail program). The address goes to the handler as one argument, never
// through a shell.
std::expected<void, std::string> open_with_system(const std::string& target);

// The calling thread's id as the system knows it.
std::int64_t current_thread_id();

// Signals every process that the thread started and that still runs (or has
// not been waited for yet). `forcefully` asks for an end that cannot be
// refused. Answers how many were signalled. Windows: the programs the
// thread's run_captured calls are running, with everything they started,
// always forcefully; never another process (a relaunched copy, a browser).
int end_children_of(std::int64_t thread_id, bool forcefully);

// ---- system ----------------------------------------------------------------

// The kernel's own version text (POSIX: uname's release), or nothing.
std::optional<std::string> os_version();

// Bytes free for the current user on the file system holding `path`.
std::expected<std::uint64_t, std::string> free_bytes(const std::filesystem::path& path);

// Fills the buffer from the operating system's strong random source.
void random_bytes(std::span<std::byte> out);

// ---- network ---------------------------------------------------------------

// Whether this machine has the IPv6 loopback address ::1: a TCP socket can be
// bound there. False where IPv6 is switched off or ::1 was taken away from
// the loopback interface; a port published on [::1] cannot be opened there.
bool has_ipv6_loopback();

// ---- time ------------------------------------------------------------------

// A monotonic clock with a sleep; tests give commands a clock of their own.
class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  virtual ~Clock() = default;
  virtual time_point now() = 0;
  virtual void sleep(duration d) = 0;
};

// The real monotonic clock and a real sleep of the calling thread.
Clock& system_clock();

}  // namespace corvanti::platform
