// Rules of Windows that need no Windows call: how a command line is built
// from an argument list (for a program, and for a batch file through
// cmd.exe), where a bare program name is looked for and in which PATH, how an
// exit code reads, and how UTF-16 text becomes UTF-8. Portable, so that they are
// tested on every platform; win32/ feeds them the system's answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvanti::platform::windows {

// The command line that the C runtime and CommandLineToArgvW decode back into
// exactly `program` followed by `args`. The program name is always quoted; an
// argument that is empty or holds a space or a tab is quoted; a quote is
// written as \" and the backslashes directly before a quote, or before the
// closing quote, are doubled. Everything else is passed as it is. UTF-8.
std::string command_line(std::string_view program, const std::vector<std::string>& args);

// Where a bare program name is looked for: the name is tried in each of
// `system_folders` (the system folder, then the Windows folder) and in each
// entry of `path_env` (";"-separated, an entry may be quoted). A name without
// an extension is looked for as NAME.exe in all of them first, and only then
// as NAME.cmd in the same order (the command shims npm installs). Empty and
// relative entries are skipped: they would mean the current folder, which is
// never searched, and neither is the installer's own folder. A name holding a
// folder separator, a drive colon or nothing at all is never looked up.
// `exists` says whether a candidate names a file (not a folder). UTF-8
// throughout.
std::optional<std::string> find_program(std::string_view name, const std::vector<std::string>& system_folders,
                                        std::string_view path_env,
                                        const std::function<bool(const std::string&)>& exists);

// True when the program is a batch file (".cmd" or ".bat", in any case),
// which only cmd.exe can run.
bool is_batch_file(std::string_view program);

// Why a batch file's command line was refused: which of its arguments (1 for
// the first) holds a character that cmd.exe would act on, or 0 for the batch
// file's own path.
struct BatchRefusal {
  std::size_t position = 0;
  friend bool operator==(const BatchRefusal&, const BatchRefusal&) = default;
};

// The command line that has `cmd` (the system's cmd.exe) run the batch file
// `script` with exactly `args`: `"CMD" /d /v:off /s /c ""SCRIPT" "ARG" ...""`.
// /d skips the AutoRun commands of the registry, /v:off the delayed
// expansion of !NAME!, /s takes everything between the outer quotes as it
// is. Every argument is quoted, with the backslashes before its closing quote
// doubled, so that the program the batch file hands %* to decodes it back.
// cmd.exe still expands %NAME% inside quotes and reads ^, &, |, <, > and !
// at its own whim, and no quoting protects a quote, a line break or a NUL,
// so an argument holding any of " % ^ & | < > ! CR LF NUL is refused, and a
// path holding " % CR LF NUL (&, ^ and ! are plain text inside its quotes).
std::expected<std::string, BatchRefusal> batch_command_line(std::string_view cmd, std::string_view script,
                                                            const std::vector<std::string>& args);

// The PATH to look programs up in and to hand to children: the entries of
// the process's own PATH in their order (what a launcher or a test set),
// then those of the machine's and then the user's PATH as the registry holds
// them now (expanded), each folder once (compared without regard to ASCII
// case or a final separator). Empty and relative entries are left out.
std::string merged_path(std::string_view process_path, std::string_view machine_path, std::string_view user_path);

// The environment block (UTF-16 "NAME=VALUE" strings, each ended by a NUL,
// the whole ended by one more NUL) with the variable `name` set to `value`:
// an entry of that name in any ASCII case is replaced, otherwise the entry is
// added where the names' order (ASCII case folded) puts it. Other entries,
// the drives' "=C:=..." among them, are kept as they are.
std::u16string environment_with(std::u16string_view block, std::u16string_view name, std::u16string_view value);

// True for a fully qualified folder: "C:\..." (or "C:/...") or "\\server\share".
bool is_absolute_folder(std::string_view folder);

// The 32-bit exit code read as signed: 4294967295 is -1.
std::int32_t signed_exit_code(std::uint32_t code);

// UTF-16 to UTF-8; a surrogate without its partner becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// True when the UTF-16 text has no unpaired surrogate.
bool is_valid_utf16(std::u16string_view text);

// UTF-8 to UTF-16; bytes that do not form characters become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// Where a symbolic link points, as its reparse data (the answer to
// FSCTL_GET_REPARSE_POINT) says: the system's name of the target
// (SubstituteName), in the form a Win32 call takes ("\??\C:\x" is "C:\x",
// "\??\UNC\server\share" is "\\server\share", any other "\??\" form is
// "\\?\..."), and whether it is read from the link's folder. Nothing for
// reparse data of another kind (a junction, a cloud file's placeholder, a
// deduplicated file: files or folders in their own right here) or data whose
// names lie outside it.
struct LinkTarget {
  std::u16string target;
  bool relative = false;
};
std::optional<LinkTarget> symbolic_link_target(std::span<const std::byte> reparse_data);

}  // namespace corvanti::platform::windows
