// The texts the platform layer returns, byte for byte.
// "{name}" marks a value filled in at run time (see core/format.hpp).
// A namespace names what its texts are about; where that is a module above
// (the runner, configuration documents, the self-update), the module's own
// texts are in a header beside it and these fill in its {error}.
#pragma once

#include <string_view>

// Runner: the text of a start failure for a program that is not there, and
// the step of starting that failed, with the system's text (the wait is the
// runner's own: commands/runner_texts.hpp).
namespace corvanti::msg::runner {
inline constexpr std::string_view kNotFound = "program '{program}' was not found on the PATH";
inline constexpr std::string_view kNotInSystemFolder = "program '{program}' was not found in the system folder";
inline constexpr std::string_view kNulInArgument =
    "an argument holds a NUL character, which cannot be passed to a program";
inline constexpr std::string_view kOutputPipe = "could not create the standard output pipe: {error}";
inline constexpr std::string_view kErrorPipe = "could not create the standard error pipe: {error}";
inline constexpr std::string_view kInput = "could not open the program's standard input: {error}";
inline constexpr std::string_view kCreateProcess = "could not create the process: {error}";
// POSIX: the pipe through which a child reports that its program could not be run.
inline constexpr std::string_view kReportPipe = "could not create the pipe that reports the start: {error}";
// Windows: the handle list, the job that ends every program with the installer.
inline constexpr std::string_view kAttributeList = "could not prepare the program's start attributes: {error}";
inline constexpr std::string_view kHandleList = "could not limit the handles the program inherits: {error}";
inline constexpr std::string_view kJob = "could not create the job that ends the installer's programs with it: {error}";
inline constexpr std::string_view kJobAssign = "could not place the program in the installer's job: {error}";
inline constexpr std::string_view kOwnJob = "could not create the job that holds the program: {error}";
inline constexpr std::string_view kOwnJobAssign = "could not place the program in a job of its own: {error}";
inline constexpr std::string_view kResume = "could not let the program run: {error}";
// Windows: a batch file (an npm command shim) runs through cmd.exe, which
// would act on some characters whatever the quoting; such a start is refused.
inline constexpr std::string_view kBatchArgument =
    "refused to run '{program}' through cmd.exe: its argument {position} holds a character that cmd.exe would "
    "interpret (\" % ^ & | < > !, a line break or NUL)";
inline constexpr std::string_view kBatchPath =
    "refused to run '{program}' through cmd.exe: its path holds a character that cmd.exe would interpret (\" %, a "
    "line break or NUL)";
inline constexpr std::string_view kExitCode = "could not read the program's exit code: {error}";
}  // namespace corvanti::msg::runner

// The {error} of documents::kReadFailed and kWriteFailed
// (commands/document_texts.hpp) for items that are not read or replaced.
namespace corvanti::msg::documents {
inline constexpr std::string_view kNotRegularFile = "it is not a regular file ({kind})";
inline constexpr std::string_view kNamedPipe = "a named pipe";
inline constexpr std::string_view kSocket = "a socket";
inline constexpr std::string_view kCharacterDevice = "a character device";
inline constexpr std::string_view kBlockDevice = "a block device";
inline constexpr std::string_view kUnknownKind = "an item of unknown kind";
inline constexpr std::string_view kTooLarge = "it is larger than {limit} MiB, far more than a configuration file holds";
inline constexpr std::string_view kHardLinked =
    "it has {count} names (hard links), and replacing it would leave the old content under the other names";
inline constexpr std::string_view kAttributeNotKept = "its extended attribute '{name}' could not be kept: {error}";
}  // namespace corvanti::msg::documents

// Installing an update over the running program on Windows (platform::replace_program):
// each text is the {error} of msg::update::kInstallFailed and names the step that failed.
namespace corvanti::msg::program_update {
inline constexpr std::string_view kReadOnly = "the program file is marked read-only";
inline constexpr std::string_view kWriteNew = "could not write the new program into the folder '{folder}': {error}";
inline constexpr std::string_view kRenameAside = "could not rename the running program aside to '{aside}': {error}";
inline constexpr std::string_view kMoveIntoPlace =
    "could not give the new program the name '{path}': {error}; the running program has its name back";
inline constexpr std::string_view kNotRestored =
    "could not give the new program the name '{path}' ({error}), nor give the running program its name back "
    "({restore_error}); the program is now '{aside}' and must be renamed back to '{path}' by hand";
}  // namespace corvanti::msg::program_update

// Both Windows programs, before anything else: where libraries are loaded from
// (platform::win32::restrict_dll_search).
namespace corvanti::msg::dll_search {
inline constexpr std::string_view kRestrictFailed =
    "could not limit where libraries are loaded from to the system folder, so the program does not run: {error}";
}  // namespace corvanti::msg::dll_search
