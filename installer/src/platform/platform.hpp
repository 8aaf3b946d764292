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

// ---- files -----------------------------------------------------------------

// The whole file; the error is the system's description.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Creates the folder and every missing ancestor; an existing folder is fine.
std::expected<void, std::string> create_folders(const std::filesystem::path& folder);

// Replaces the file's content as one step: the bytes go to a temporary file in
// the same folder, which is flushed to disk and renamed over the old file, so
// a crash leaves either the old or the new content, never a mix. The old
// file's permission bits (and, where allowed, owner) are kept; a link is
// written through to its target and stays a link. A file without any write
// permission bit is refused as read-only, as it would be on Windows.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

// ---- processes -------------------------------------------------------------

// Resolves a bare program name in each absolute PATH entry, in order. Neither
// the current folder nor the installer's own folder is ever searched: an
// installer is often run from a downloads folder, where a planted `docker`
// would otherwise win.
std::optional<std::filesystem::path> find_program(const std::string& name);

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

// Sees each piece of output as it arrives, before it is added to the result.
using OutputObserver = std::function<void(Stream, std::string_view)>;

// Starts the resolved program with the argument vector (no shell), drains
// both output pipes at the same time, waits for it and releases everything.
// Only descriptors 0, 1 and 2 reach the child.
std::expected<RawOutput, RunError> run_captured(const std::filesystem::path& program,
                                                const std::vector<std::string>& args,
                                                Stdin stdin_mode,
                                                const OutputObserver& observer = {});

// ---- system ----------------------------------------------------------------

// The kernel's own version text (POSIX: uname's release), or nothing.
std::optional<std::string> os_version();

// Bytes free for the current user on the file system holding `path`.
std::expected<std::uint64_t, std::string> free_bytes(const std::filesystem::path& path);

// Fills the buffer from the operating system's strong random source.
void random_bytes(std::span<std::byte> out);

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
