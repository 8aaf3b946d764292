// Rules of Windows that need no Windows call: how a command line is built
// from an argument list, where a bare program name is looked for, how an exit
// code reads, and how UTF-16 text becomes UTF-8. Portable, so that they are
// tested on every platform; win32/ feeds them the system's answers.
#pragma once

#include <cstdint>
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

// Where a bare program name is looked for: `.exe` is appended when the name
// has no extension, then the name is tried in each of `system_folders` (the
// system folder, then the Windows folder) and in each entry of `path_env`
// (";"-separated, an entry may be quoted). Empty and relative entries are
// skipped: they would mean the current folder, which is never searched, and
// neither is the installer's own folder. A name holding a folder separator, a
// drive colon or nothing at all is never looked up. `exists` says whether a
// candidate names a file (not a folder). UTF-8 throughout.
std::optional<std::string> find_program(std::string_view name, const std::vector<std::string>& system_folders,
                                        std::string_view path_env,
                                        const std::function<bool(const std::string&)>& exists);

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
