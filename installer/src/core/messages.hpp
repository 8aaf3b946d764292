// Every text the installer shows or returns, byte for byte, in one place.
// "{name}" marks a value filled in at run time (see format.hpp).
#pragma once

#include <string_view>

namespace corvanti::msg {

// The bridge's own refusals.
namespace bridge {
// The word in braces is the key that fill compares exactly. Renaming {name} here without renaming
// it in the calling code leaves the braces in the text the user sees, with no error raised.
inline constexpr std::string_view kUnknownCommand = "Command '{name}' does not exist.";
// For text that does not parse at all, such as {"a": with nothing after it; {error} takes the
// parser's description.
inline constexpr std::string_view kArgumentsNotJson = "The arguments of command '{name}' are not valid JSON: {error}";
// For text that parses but has another root: [1] is valid JSON, yet it gives no argument names to
// look up.
inline constexpr std::string_view kArgumentsNotObject = "The arguments of command '{name}' must be a JSON object.";
inline constexpr std::string_view kMissingArgument = "Command '{name}' needs the argument '{argument}'.";
// A null value calls for this text where the argument must be a string, and is accepted where
// kNotTextOrNull applies; the two keep a required and an optional argument apart.
inline constexpr std::string_view kNotText = "Argument '{argument}' of command '{name}' must be a string.";
inline constexpr std::string_view kNotTextOrNull =
    "Argument '{argument}' of command '{name}' must be a string or null.";
// One text covers both a value that is no array and an array with an element that is not a string,
// so it does not say which element was wrong.
inline constexpr std::string_view kNotTextList =
    "Argument '{argument}' of command '{name}' must be an array of strings.";
inline constexpr std::string_view kNulInText =
    "Argument '{argument}' of command '{name}' holds a NUL character, which no program can be given.";
// Wraps whatever a command's body threw. With kUnknownException as the {error} it reads "Command
// 'x' failed unexpectedly: an exception of unknown type".
inline constexpr std::string_view kBodyThrew = "Command '{name}' failed unexpectedly: {error}";
// A fragment for an {error}: lower case and without a full stop, because something thrown that is
// not a std::exception offers no description to quote.
inline constexpr std::string_view kUnknownException = "an exception of unknown type";
}  // namespace bridge

// Runner: the text of a start failure for a program that is not there, and
// the step of starting or waiting that failed, with the system's text.
namespace runner {
// The runner's texts start in lower case and have no final stop because they get embedded: as the
// {error} of kPullStart this gives "Failed to start 'docker pull corvanti/mcp:latest': program
// 'docker' was not found on the PATH. Ensure ...".
inline constexpr std::string_view kNotFound = "program '{program}' was not found on the PATH";
// Separate from kNotFound because the place searched differs: adding the program to the PATH would
// not cure this one.
inline constexpr std::string_view kNotInSystemFolder = "program '{program}' was not found in the system folder";
inline constexpr std::string_view kNulInArgument =
    "an argument holds a NUL character, which cannot be passed to a program";
inline constexpr std::string_view kWaitFailed = "the program started, but waiting for it to end failed: {error}";
// This and the next few texts each name one step of a start, so a report tells which system call
// failed even when the system's own {error} text is the same for several of them.
inline constexpr std::string_view kOutputPipe = "could not create the standard output pipe: {error}";
inline constexpr std::string_view kErrorPipe = "could not create the standard error pipe: {error}";
inline constexpr std::string_view kInput = "could not open the program's standard input: {error}";
// The process does not exist when this is shown, unlike with kWaitFailed, where the program did
// start and may have had effects.
inline constexpr std::string_view kCreateProcess = "could not create the process: {error}";
// POSIX: the pipe through which a child reports that its program could not be run.
inline constexpr std::string_view kReportPipe = "could not create the pipe that reports the start: {error}";
// Windows: the handle list, the job that ends every program with the installer.
inline constexpr std::string_view kAttributeList = "could not prepare the program's start attributes: {error}";
// Without a limit a new Windows process inherits every inheritable handle of its parent, including
// pipe ends meant for another program, and a pipe held open that way never reports its end.
inline constexpr std::string_view kHandleList = "could not limit the handles the program inherits: {error}";
// Concerns the job shared by the installer's programs; kOwnJob concerns a job for a single
// program. Keep the pairs kJob with kJobAssign and kOwnJob with kOwnJobAssign, or the report
// points at the wrong job.
inline constexpr std::string_view kJob = "could not create the job that ends the installer's programs with it: {error}";
inline constexpr std::string_view kJobAssign = "could not place the program in the installer's job: {error}";
inline constexpr std::string_view kOwnJob = "could not create the job that holds the program: {error}";
inline constexpr std::string_view kOwnJobAssign = "could not place the program in a job of its own: {error}";
// Concerns a process that already exists but has not been let run, so it is distinct from
// kCreateProcess.
inline constexpr std::string_view kResume = "could not let the program run: {error}";
// Windows: a batch file (an npm command shim) runs through cmd.exe, which
// would act on some characters whatever the quoting; such a start is refused.
inline constexpr std::string_view kBatchArgument =
    "refused to run '{program}' through cmd.exe: its argument {position} holds a character that cmd.exe would "
    "interpret (\" % ^ & | < > !, a line break or NUL)";
// The list is shorter than in kBatchArgument: & or ^ is named as a reason to refuse an argument
// but not a path. Each text spells out its own characters, so a change to either check needs the
// matching text changed too.
inline constexpr std::string_view kBatchPath =
    "refused to run '{program}' through cmd.exe: its path holds a character that cmd.exe would interpret (\" %, a "
    "line break or NUL)";
// The program has ended when this applies, but whether it succeeded is unknown, so it must not be
// taken for an exit code of zero.
inline constexpr std::string_view kExitCode = "could not read the program's exit code: {error}";
}  // namespace runner

namespace prereqs {
inline constexpr std::string_view kOsName = "Operating System";
// The short form of what kOsDetails spells out, from the same three values: os Ubuntu, version
// 24.04 and arch x86_64 give "Ubuntu 24.04 (x86_64)".
inline constexpr std::string_view kOsMessage = "{os} {version} ({arch})";
inline constexpr std::string_view kOsDetails = "OS: {os}, Version: {version}, Architecture: {arch}";
// Lower case because it can stand mid-sentence for a {version}, as in "Linux unknown (x86_64)".
inline constexpr std::string_view kUnknownVersion = "unknown";

inline constexpr std::string_view kDiskName = "Disk Space";
// Has no final stop, unlike machine::kNoHome. Equal names in different namespaces are different
// texts here, so pulling two of these namespaces into one scope makes such a name ambiguous.
inline constexpr std::string_view kNoHome = "Could not determine home directory";
inline constexpr std::string_view kBadPathEncoding = "Invalid path encoding";
// The doubled backslash is C++ escaping; the user sees 'C:\...'.
inline constexpr std::string_view kNoDriveLetter =
    "Cannot determine drive letter from path '{path}'. Expected a path like 'C:\\...'.";
// Windows: the system could not say how much of the profile's drive is free.
inline constexpr std::string_view kFreeSpaceFailed =
    "Could not determine free space for drive {drive} ({error}). Try running the installer as administrator.";
// For systems with statvfs, where free space is asked of a folder; the text therefore names a
// {path}, where kFreeSpaceFailed names a {drive}.
inline constexpr std::string_view kStatvfsFailed =
    "Could not read the free space of '{path}': {error}. Check that the folder exists and is readable.";
// Only the available amount is filled in. The "5 GB" is fixed text here and in kDiskShort, while
// kDiskDetails takes the requirement as {required}, so a new limit means editing both sentences by
// hand.
inline constexpr std::string_view kDiskPassed = "{gb} GB available (5 GB required)";
inline constexpr std::string_view kDiskShort =
    "Only {gb} GB available, 5 GB required. Free up disk space and try again.";
// Exact bytes, for support. fill takes only text, so the numbers must be turned into strings by
// the caller, as std::to_string does for other texts.
inline constexpr std::string_view kDiskDetails = "Path: {path}, Available: {free} bytes, Required: {required} bytes";
inline constexpr std::string_view kCheckFailed = "Check failed unexpectedly: {error}";

inline constexpr std::string_view kDockerInstalledName = "Docker Installed";
inline constexpr std::string_view kDockerMissing = "Docker is not installed. Please install Docker Desktop first.";
// For a 'docker --version' that could not be started. kDockerMissing takes no {error} and simply
// tells the user to install Docker.
inline constexpr std::string_view kDockerVersionStart = "Could not run 'docker --version': {error}";

inline constexpr std::string_view kDockerRunningName = "Docker Running";
// The daemon check has its own wording for a missing Docker, so its result makes sense without the
// result of the installation check beside it.
inline constexpr std::string_view kDaemonNoDocker =
    "Docker is not installed, so the daemon cannot be checked. Install Docker first.";
inline constexpr std::string_view kDockerInfoStart = "Could not run 'docker info': {error}";
// Kept apart from kDaemonStopped because the cure differs: here the daemon may well be running,
// and starting Docker again would change nothing. The text is four lines long, and $USER is no
// placeholder; the user's shell expands it.
inline constexpr std::string_view kPermissionDenied =
    "Docker is installed but you don't have permission to use it.\n"
    "On Linux, add your user to the 'docker' group:\n"
    "sudo usermod -aG docker $USER\n"
    "Then log out and back in.";
inline constexpr std::string_view kDaemonStopped =
    "Docker daemon is not running. Please start Docker Desktop and try again.";
inline constexpr std::string_view kDaemonRunning = "Docker daemon is running";
}  // namespace prereqs

namespace docker_setup {
inline constexpr std::string_view kInstallStart = "[win] Installing Docker Desktop via winget\u2026";
// 'Retry' is the label of a button on the page. It is repeated in several texts of this namespace,
// so renaming the button means changing them all.
inline constexpr std::string_view kInstallDone =
    "[win] Docker Desktop installed. Start it from the Start menu, accept the terms, then click "
    "'Retry' in the installer.";
inline constexpr std::string_view kWingetMissing =
    "winget is not available ({error}). Upgrade to Windows 10 1809+ or install App Installer from "
    "the Microsoft Store, then retry. Alternatively download Docker Desktop from {page}";
// {log} comes last and on a line of its own because it can run over many lines. Braces in the log
// are harmless, as fill does not look for placeholders inside a value.
inline constexpr std::string_view kWingetFailed = "winget install failed (exit {code}). Log:\n{log}";
inline constexpr std::string_view kNoAutomaticInstall =
    "Automatic installation of Docker is offered on Windows, Debian and Ubuntu only, and this system "
    "({system}) is neither Debian nor Ubuntu nor based on them. Install Docker Engine from your "
    "distribution's packages (see {page}), start it (sudo systemctl enable --now docker), make sure your "
    "user may use it (sudo usermod -aG docker $USER, then log out and back in), then click 'Retry'.";
// Linux (Debian, Ubuntu and the distributions based on them): the
// distribution's docker.io package through apt-get, with an administrator's
// rights asked for through pkexec.
inline constexpr std::string_view kThisSystem = "this system";
// The tag in front tells which platform's installation speaks; the Windows texts carry [win] in
// the same place.
inline constexpr std::string_view kLinuxStart =
    "[linux] Installing Docker Engine (the distribution's docker.io package) with apt-get\u2026";
// Claims three finished steps: the package, the service and the group. It holds only once all
// three have succeeded for {user}.
inline constexpr std::string_view kLinuxDoneForUser =
    "[linux] Docker Engine is installed, its service is enabled and running, and the account '{user}' is "
    "in the 'docker' group.";
// NAME has no braces, so it reaches the user as written, to be replaced by hand. There is no
// {user} because no account was changed.
inline constexpr std::string_view kLinuxDoneAsRoot =
    "[linux] Docker Engine is installed and its service is enabled and running. The installer runs as "
    "root, so no account was added to the 'docker' group (to let one use Docker: sudo usermod -aG docker "
    "NAME, then that user logs out and back in).";
// The short next step, for a session that needs no new login; kLinuxNextLogIn is the long one.
inline constexpr std::string_view kLinuxNextRetry = "[linux] Next: click 'Retry'.";
// Linux gives a session its groups at login, so being added to 'docker' has no effect on programs
// already running. Hence 'Retry' alone is not offered here.
inline constexpr std::string_view kLinuxNextLogIn =
    "[linux] Next: log out and back in (or restart the computer) so that the 'docker' group applies to "
    "your session, then start the installer again. To use Docker at once from a terminal, run "
    "'newgrp docker' there first, or prefix the commands with sudo ('sudo docker ps').";
// What to run by hand when the installer cannot.
inline constexpr std::string_view kLinuxCommands =
    "sudo apt-get install -y docker.io && sudo systemctl enable --now docker && sudo usermod -aG docker "
    "{user}";
// Takes the program's name because the installation relies on more than one, such as apt-get and
// systemctl, and {folders} to show that fixed folders were searched and not the PATH.
inline constexpr std::string_view kLinuxProgramMissing =
    "{program} was not found in {folders}, so Docker Engine cannot be installed automatically here. "
    "Install it from your distribution's packages (see {page}), then click 'Retry'.";
// The {reason} stands in brackets mid-sentence: user id 1000 with kLinuxNoAccount reads "(user id
// 1000) could not be used (no account has this user id), so it cannot be added". The last sentence
// requires that this is found out before any installation step.
inline constexpr std::string_view kLinuxNoUser =
    "The name of your account (user id {uid}) could not be used ({reason}), so it cannot be added to "
    "the 'docker' group. Nothing was installed.";
inline constexpr std::string_view kLinuxNoAccount = "no account has this user id";
// A fragment that suits the {reason} of kLinuxNoUser. The name is quoted so that a blank or an odd
// character in it can be seen.
inline constexpr std::string_view kLinuxBadName = "'{name}' is not a plain account name";
// A fragment in the style of an {error}: in kPkexecMissing it gives "pkexec is not available (not
// found in /usr/bin), so the installer cannot ask".
inline constexpr std::string_view kNotInFolders = "not found in {folders}";
// If kLinuxCommands supplies {commands}, its own {user} has to be filled first: fill inserts
// values literally, and a {user} inside one would be shown with its braces.
inline constexpr std::string_view kPkexecMissing =
    "pkexec is not available ({error}), so the installer cannot ask for an administrator's password. "
    "Nothing was installed. Install Docker Engine in a terminal instead: {commands}; then log out and "
    "back in and start the installer again.";
// The user's own choice and no fault, so there is no log and the first advice is to try again.
// Like its neighbours it promises that nothing was installed, so it fits only when no privileged
// step has run.
inline constexpr std::string_view kPkexecDismissed =
    "The password dialog was closed, so nothing was installed. Try again to be asked once more, or "
    "install Docker Engine in a terminal: {commands}; then log out and back in and start the installer "
    "again.";
// Two causes share exit code 127 and cannot be told apart by it, so the text names both and adds
// the {log}, where pkexec may have said more.
inline constexpr std::string_view kPkexecRefused =
    "pkexec could not get an administrator's rights (exit 127: not authorized, or no password dialog "
    "could be shown), so nothing was installed. Install Docker Engine in a terminal instead: {commands}; "
    "then log out and back in and start the installer again. Log:\n{log}";
// The first of three texts that follow the order of the steps. Here no package is claimed to be
// there, kServiceFailed says that it is, and kGroupFailed says that the service runs too.
// Reordering the steps would make these claims false.
inline constexpr std::string_view kAptFailed = "apt-get could not install docker.io. Log:\n{log}";
inline constexpr std::string_view kServiceFailed =
    "docker.io is installed, but its service could not be enabled and started (systemctl enable --now "
    "docker failed). Log:\n{log}";
// {user} appears twice and one entry in the list of values fills both, since fill looks the key up
// anew at each place.
inline constexpr std::string_view kGroupFailed =
    "Docker Engine is installed and running, but the account '{user}' could not be added to the "
    "'docker' group (usermod -aG docker {user} failed). Log:\n{log}";
// For an installation that yielded an {error} instead of an exit code; kLinuxFailed is for one
// that ran and ended with a {code}.
inline constexpr std::string_view kLinuxNotStarted = "Docker Engine could not be installed: {error}";
inline constexpr std::string_view kLinuxFailed = "Installing Docker Engine failed (exit {code}). Log:\n{log}";
}  // namespace docker_setup

// Configuration documents and the files the installer rewrites.
namespace documents {
inline constexpr std::string_view kReadFailed = "Failed to read '{path}': {error}. Check file permissions.";
// read_text returns this as its bare error, and read_document then places it in kReadFailed after
// the file's name.
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view kInvalidJson =
    "File '{path}' contains invalid JSON: {error}. Please fix the JSON manually or back up and delete the "
    "file, then retry.";
// The reader's {error} in kInvalidJson; line and column as an editor shows the
// file (both from 1, the column counted in characters).
inline constexpr std::string_view kSyntaxError = "syntax error at line {line}, column {column}: {description}";
// parse_strict returns this when the text begins with the bytes EF BB BF. It names no file,
// because parse_strict does not know one; read_document adds the path through kInvalidJson.
inline constexpr std::string_view kByteOrderMark = "the file starts with a byte-order mark, which JSON does not allow";
inline constexpr std::string_view kByteOrderMarkInside = "the text holds a byte-order mark, which JSON does not allow";
inline constexpr std::string_view kNulByte = "the text contains a NUL byte, which JSON does not allow";
// {depth} is filled with kMaxDepth, the deepest level still accepted. With 512, a file nested 512
// deep passes and one nested 513 deep gets this text.
inline constexpr std::string_view kTooDeep =
    "syntax error: arrays and objects are nested more than {depth} levels deep";
// Names the folder and not the file, because write_document fails here before it has tried the
// file itself.
inline constexpr std::string_view kCreateFolderFailed =
    "Failed to create directory '{folder}': {error}. Check permissions.";
// Takes only an {error}: write_document fills in no path, as the fault lies in the value and not
// in the file, which has not been touched yet.
inline constexpr std::string_view kSerializeFailed = "Failed to serialize JSON: {error}. This is a bug.";
// The advice mentions disk space, which the one in kReadFailed does not, because only writing can
// fail for the lack of it.
inline constexpr std::string_view kWriteFailed =
    "Failed to write '{path}': {error}. Check file permissions and disk space.";

// The {error} of kReadFailed and kWriteFailed for items that are not read or
// replaced, and for the lock a rewrite takes.
inline constexpr std::string_view kNotRegularFile = "it is not a regular file ({kind})";
// This and the next four fill the {kind} of kNotRegularFile, hence the article in front: "it is
// not a regular file (a socket)".
inline constexpr std::string_view kNamedPipe = "a named pipe";
inline constexpr std::string_view kSocket = "a socket";
inline constexpr std::string_view kCharacterDevice = "a character device";
inline constexpr std::string_view kBlockDevice = "a block device";
inline constexpr std::string_view kUnknownKind = "an item of unknown kind";
// {limit} is in MiB, so a limit kept in bytes must be divided by 1048576 first: 16777216 bytes are
// shown as 16. As the {error} of kReadFailed its "it" refers to the file named just before.
inline constexpr std::string_view kTooLarge = "it is larger than {limit} MiB, far more than a configuration file holds";
// A replacement puts a new file under one name; the other hard links keep pointing at the old one.
// Refusing is therefore meant for a {count} of 2 or more, one name being the normal case.
inline constexpr std::string_view kHardLinked =
    "it has {count} names (hard links), and replacing it would leave the old content under the other names";
inline constexpr std::string_view kAttributeNotKept = "its extended attribute '{name}' could not be kept: {error}";
// {path} is the lock file here, while the sentence around it has a {path} of its own for the
// document. Each text is filled by its own call, so the two do not clash.
inline constexpr std::string_view kLockFailed = "its lock file '{path}' could not be taken: {error}";
}  // namespace documents

// Image pull, data volume, container lifecycle, health, status, stop.
namespace container {
// Image pull.
inline constexpr std::string_view kPullStart =
    "Failed to start 'docker pull corvanti/mcp:latest': {error}. Ensure Docker is installed and running.";
// The pull was started but its end could not be observed, so unlike with kPullFailed there is no
// exit code to show.
inline constexpr std::string_view kPullWait =
    "Failed to wait for docker pull process: {error}. The process may have been interrupted.";
// {output} starts on a new line because a pull prints many lines; the exit code stays on the
// first, where a shortened display still shows it.
inline constexpr std::string_view kPullFailed = "docker pull failed with exit code {code}. Output:\n{output}";
// The square brackets mark a line as the installer's own remark, so that it is not mistaken for
// Docker's words when it stands among them.
inline constexpr std::string_view kReadError = "[read error: {error}]";
inline constexpr std::string_view kStderrReadError = "[stderr read error: {error}]";
// A fragment: as the {error} of kReadError it gives "[read error: the line is not valid UTF-8]".
inline constexpr std::string_view kLineNotUtf8 = "the line is not valid UTF-8";

// Data volume selection.
inline constexpr std::string_view kVolumeGuard =
    "Data-preservation assertion failed: about to mount '{chosen}' but an existing corvanti volume "
    "'{found}' already contains your data. Refusing to continue to avoid orphaning your databases / "
    "machine ID / account. Rerun with the matching volume, or contact support.";
inline constexpr std::string_view kVolumeInUse = "[installer] data volume in use: {volume} (preserved across updates)";

// Creation, start and upgrade.
inline constexpr std::string_view kInspectStart =
    "Failed to run 'docker inspect': {error}. Ensure Docker is installed and running.";
// The container's name is fixed text throughout this namespace, also inside the commands the user
// is told to type. Renaming the container means changing each of these texts as well.
inline constexpr std::string_view kAlreadyRunning = "Container 'corvanti-mcp' is already running (latest image).";
inline constexpr std::string_view kStartExistingStart =
    "Failed to start existing container 'corvanti-mcp': {error}. Try 'docker rm corvanti-mcp' and re-run the "
    "installer.";
// A full stop follows {stderr} directly. Docker ends its messages with a line break, so the value
// should be trimmed first, as remove_volume does, or the stop lands on the next line.
inline constexpr std::string_view kStartFailed =
    "Failed to start container 'corvanti-mcp': {stderr}. Try removing it with 'docker rm corvanti-mcp' and "
    "re-running the installer.";
inline constexpr std::string_view kStarted = "Container 'corvanti-mcp' started successfully.";
// For a removal that could not be run at all, whereas kRemoveFailed quotes Docker's refusal. The
// promise about the data holds because 'docker rm' leaves named volumes alone.
inline constexpr std::string_view kRemoveStart =
    "Failed to remove outdated container for upgrade: {error}. Your data volume is untouched \u2014 manually run "
    "'docker rm corvanti-mcp' and re-run the installer.";
inline constexpr std::string_view kRemoveFailed =
    "docker rm corvanti-mcp failed during upgrade: {stderr}. Your data volume is untouched. Retry the installer "
    "after resolving.";
// Carries its "[installer]" tag itself and no line break: StreamLog::note adds the break but no
// tag. That the container was removed is stated as done, so it must be noted after the removal
// succeeded.
inline constexpr std::string_view kRemovedOutdated =
    "[installer] removed outdated container; recreating on latest image";
// Tells a removal for the sake of the published address from one for an old image, because here
// the container may have been up to date and the user would wonder why it was replaced.
inline constexpr std::string_view kRemovedExposed =
    "[installer] removed container published beyond this computer; recreating it on loopback only";
inline constexpr std::string_view kNoHomeForMount = "Could not determine home directory for host mount";
inline constexpr std::string_view kRunStart =
    "Failed to run 'docker run': {error}. Ensure Docker is installed and running.";
// Port 4100 is fixed text. If the published port changes, this advice has to change with it, or
// users will look for a conflict on the wrong one.
inline constexpr std::string_view kRunFailed =
    "Failed to create container 'corvanti-mcp': {stderr}. Check that port 4100 is not in use and Docker has "
    "sufficient resources.";
// {id} is the last thing in the sentence with no stop after it, so it can be copied whole.
inline constexpr std::string_view kCreated = "Container 'corvanti-mcp' created and started. ID: {id}";

// Health check.
inline constexpr std::string_view kHealthName = "Container Health";
// {seconds} counts what is left, going down, while in kHealthyDetails it is the time that has
// passed. Passing one for the other would still read as a sensible sentence, so the mistake would
// not show.
inline constexpr std::string_view kHealthWaiting = "Waiting for the server to answer: {seconds} s left";
inline constexpr std::string_view kHealthy = "Corvanti MCP server is healthy and responding.";
inline constexpr std::string_view kHealthyDetails = "Container running and health endpoint OK after {seconds}s";
// The 60 is fixed text, though the waiting text takes its seconds as a value; changing the length
// of the wait means editing this sentence too. It speaks of "may" because a slow start is not yet
// a failure.
inline constexpr std::string_view kHealthTimedOut =
    "Health check timed out after 60 seconds. The container may still be starting up.";
inline constexpr std::string_view kHealthTimedOutDetails =
    "Try running 'docker logs corvanti-mcp' to see container output.";
// Ends the check for a different reason than a timeout: Docker itself did not answer, so waiting
// longer for the container would tell nothing.
inline constexpr std::string_view kHealthNoDocker = "Cannot run 'docker inspect'. Is Docker still running?";
inline constexpr std::string_view kHealthNoDockerDetails =
    "The docker command failed unexpectedly during health check.";

// Status and stop.
inline constexpr std::string_view kNotFound =
    "Container 'corvanti-mcp' not found: {stderr}. It may not have been created yet.";
// Quotes the raw {output} besides the parser's {error}, since a message that is not JSON usually
// explains itself. Braces in that output stay as they are.
inline constexpr std::string_view kStateNotJson =
    "Failed to parse docker inspect output as JSON: {error}. Raw output: {output}";
inline constexpr std::string_view kStopStart =
    "Failed to run 'docker stop corvanti-mcp': {error}. Ensure Docker is running.";
inline constexpr std::string_view kStopped = "Container 'corvanti-mcp' stopped.";
// One text for a container that is missing and for one already stopped, so the caller need not
// tell the two apart; Docker's own {stderr} does.
inline constexpr std::string_view kStopFailed =
    "Failed to stop container 'corvanti-mcp': {stderr}. The container may not exist or may already be stopped.";
}  // namespace container

// Machine identity and the local configuration folder.
namespace machine {
inline constexpr std::string_view kNoHome = "Could not determine home directory.";
// Reading .machine_id and creating the folder use the documents texts.
inline constexpr std::string_view kWriteFailed = "Failed to write '{path}': {error}. Check disk space and permissions.";
// Names wrapper.json itself, so it takes only the {error}, while the write failure before it needs
// a {path}.
inline constexpr std::string_view kSerializeFailed = "Failed to serialize wrapper.json: {error}. This is a bug.";
// Missing, empty and invalid each have their own text here. document::read_document returns an
// empty object for both a missing and a blank file, so code that wants to show the first two must
// tell them apart before or without it.
inline constexpr std::string_view kConfigNotFound =
    "Corvanti config not found at '{path}'. Run the installer setup first.";
inline constexpr std::string_view kConfigEmpty = "Corvanti config at '{path}' is empty. Run the installer setup first.";
// The only one of the three that suggests deleting the file: running the setup again is enough
// when there is nothing in the file to lose.
inline constexpr std::string_view kConfigInvalid =
    "Corvanti config at '{path}' contains invalid JSON: {error}. You may need to delete it and re-run the "
    "installer.";
// A wrapper.json that could not be used is kept under another name before a
// new one is written.
inline constexpr std::string_view kWrapperKept = "[installer] kept the unusable wrapper.json as '{path}' ({reason})";
}  // namespace machine

// AI client catalogue, detection and configuration writers.
namespace clients {
// Display names, in catalogue order.
inline constexpr std::string_view kClaudeDesktop = "Claude Desktop";
// These names are meant for people, as the {display_name} of the texts below; the ids a caller
// passes are a separate set, shown through {client_id} and {ids}.
inline constexpr std::string_view kClaudeCode = "Claude Code";
inline constexpr std::string_view kCursor = "Cursor";
inline constexpr std::string_view kVsCode = "VS Code";
inline constexpr std::string_view kWindsurf = "Windsurf";
inline constexpr std::string_view kContinueDev = "Continue.dev";
inline constexpr std::string_view kZed = "Zed";
inline constexpr std::string_view kJetBrains = "JetBrains";
inline constexpr std::string_view kAmazonQ = "Amazon Q";

// Configuring one client. {ids} is the catalogue's ids joined with ", ".
inline constexpr std::string_view kUnknownClient = "Unknown client '{client_id}'. Valid IDs: {ids}";
// For a known client without a configuration path on this system, so it uses the display name;
// kUnknownClient can only repeat the id it was given, having no name for it.
inline constexpr std::string_view kNoConfigPath = "Could not determine config path for '{display_name}' on this OS.";
// For an id that is in order but that no writer serves, as can happen when a client is added to
// the catalogue and its writer is forgotten.
inline constexpr std::string_view kNoHandler = "No configuration handler for '{client_id}'.";
inline constexpr std::string_view kConfigured =
    "{display_name} configured successfully. Config written to: {config_path}";

// The file writers.
inline constexpr std::string_view kRootNotObject = "Config file root is not a JSON object.";
// Concerns one member, after the root has been found to be an object. Refusing a member of the
// wrong kind keeps the user's own value from being overwritten.
inline constexpr std::string_view kMcpServersNotObject = "mcpServers is not a JSON object.";
inline constexpr std::string_view kContextServersNotObject = "context_servers is not a JSON object.";
// Two levels are checked in turn: mcp must be an object before mcp.servers can be looked up, and
// kMcpServersInMcpNotObject reports the inner one with its full path.
inline constexpr std::string_view kMcpNotObject = "mcp is not a JSON object.";
inline constexpr std::string_view kMcpServersInMcpNotObject = "mcp.servers is not a JSON object.";
// The same key mcpServers has to be an array in this client's file and an object where
// kMcpServersNotObject applies, so the two writers cannot share one check.
inline constexpr std::string_view kContinueNotArray = "mcpServers is not a JSON array in Continue.dev config.";

// Claude Code, through its own command.
inline constexpr std::string_view kClaudeStart =
    "Failed to run 'claude mcp add': {error}. Is Claude Code installed? Install from {page}";
// Both streams are quoted because a command may explain itself on either. An empty {stdout} leaves
// its separating space behind: "failed:  x" then has two blanks.
inline constexpr std::string_view kClaudeAddFailed = "claude mcp add failed: {stdout} {stderr}";
}  // namespace clients

// Inspecting and removing the server's entry in the AI clients. {scope} is
// one of Claude Code's scopes: local, user or project.
namespace registrations {
// The scope is part of the quoted command, so with {scope} as project the user can repeat "claude
// mcp remove corvanti -s project" exactly.
inline constexpr std::string_view kClaudeRemoveStart = "Failed to run 'claude mcp remove corvanti -s {scope}': {error}";
inline constexpr std::string_view kClaudeRemoveFailed =
    "claude mcp remove corvanti -s {scope} failed: {stdout} {stderr}";
}  // namespace registrations

// The installer window: start-up, the bridge's facilities and the page's
// security. {operation} is a facility operation such as "system.open".
namespace shell {
inline constexpr std::string_view kFatal = "error while running Corvanti Installer: {error}";
// The quotes make an unset or empty variable visible: the text then ends in "(DISPLAY is '')".
inline constexpr std::string_view kNoDisplay = "cannot open a display (DISPLAY is '{display}')";
// Wraps the texts on app.json further down: with kSettingMissing and the path window.label it
// reads "the built-in application settings are invalid: 'window.label' is missing".
inline constexpr std::string_view kBadSettings = "the built-in application settings are invalid: {error}";
inline constexpr std::string_view kNoPage = "the page '{page}' is not among the built-in assets";
inline constexpr std::string_view kNoRequestFilter = "could not set up the window's request filter: {error}";
// Speaks of a second failure: it fits only after one reload has already been tried, not the first
// time the page's process ends.
inline constexpr std::string_view kPageProcessFailed =
    "the page stopped working again after it was reloaded (its web view process ended or stopped answering)";
inline constexpr std::string_view kNotAllowed = "Operation '{operation}' is not allowed.";
// The four address kinds are fixed text. If the permitted targets change, this list must follow,
// or it will name something that is still refused.
inline constexpr std::string_view kTargetNotAllowed =
    "Operation 'system.open' is not allowed for the target '{target}': only mailto:, tel:, http:// and "
    "https:// addresses can be opened.";
// The operation is known but this window lacks it, in contrast to kNotAllowed, where a permission
// stands in the way.
inline constexpr std::string_view kNotAvailable = "Operation '{operation}' is not available in this window.";
inline constexpr std::string_view kBadMessage = "The page sent a message the installer cannot read: {error}";
// What kBadMessage says of a message.
inline constexpr std::string_view kHoldsNul = "it holds a NUL character";
// These fragments continue the sentence of kBadMessage after its colon: "The page sent a message
// the installer cannot read: it names no operation".
inline constexpr std::string_view kBatchNotNumbered = "the batch holds no numbered calls";
inline constexpr std::string_view kAnotherBatch = "another page's batch is under way";
inline constexpr std::string_view kBatchInBatch = "a batch cannot hold another";
inline constexpr std::string_view kNoOperation = "it names no operation";
inline constexpr std::string_view kNoDownloadNamed = "it names no download whose events it asks for";
inline constexpr std::string_view kNoCommandName = "the command has no name";
inline constexpr std::string_view kTargetNotText = "the target is not text";
inline constexpr std::string_view kExitCodeNotInteger = "the exit code is not an integer";
inline constexpr std::string_view kAfterNotCount = "'after' is not a count";
inline constexpr std::string_view kOpenFailed = "Could not open '{target}': {error}";
inline constexpr std::string_view kRelaunchFailed = "Could not restart the installer: {error}";
inline constexpr std::string_view kNotFound = "Not found";

// Reading app.json; {path} is a member's path such as "window.label".
inline constexpr std::string_view kSettingsNotJson = "app.json is not valid JSON";
// Missing and wrong kind are separate because a JSON member set to null is present: it is a matter
// for kSettingWrongKind and not for this one.
inline constexpr std::string_view kSettingMissing = "'{path}' is missing";
inline constexpr std::string_view kSettingWrongKind = "'{path}' has the wrong kind of value";
// {error} has room for the pattern texts that follow, which is why those start in lower case and
// carry no final stop.
inline constexpr std::string_view kBadOpenTargets = "a permission's 'openTargets' is not a valid pattern: {error}";
inline constexpr std::string_view kWindowSize = "the window's size must be positive";
}  // namespace shell

// Why a pattern (core/pattern.hpp) is refused. {position} counts bytes from 1;
// {construct} is one of the construct names below.
namespace pattern {
// {construct} takes one of the names below, each with its article: "the look-ahead '(?=' at
// position 3 is not supported" is the answer for a pattern such as ab(?=c).
inline constexpr std::string_view kUnsupported = "{construct} '{text}' at position {position} is not supported";
inline constexpr std::string_view kBackReference = "the back-reference";
inline constexpr std::string_view kLookAhead = "the look-ahead";
inline constexpr std::string_view kLookBehind = "the look-behind";
inline constexpr std::string_view kNamedGroup = "the named group";
inline constexpr std::string_view kGroupModifier = "the group modifier";
inline constexpr std::string_view kWordBoundary = "the word boundary";
inline constexpr std::string_view kEscape = "the escape";
inline constexpr std::string_view kBracketInClass = "the unescaped bracket inside a character class";
// Names the {byte} by value because a single byte of a longer UTF-8 character cannot be shown on
// its own.
inline constexpr std::string_view kNotAscii =
    "the byte {byte} at position {position} is not ASCII; only ASCII is supported";
// In the pattern *a the star is at position 1 with nothing before it.
inline constexpr std::string_view kNothingToRepeat =
    "the repetition '{text}' at position {position} has nothing to repeat";
// {text} often holds braces itself, such as {3,1}. That is harmless, because fill copies a value
// without searching it for placeholders.
inline constexpr std::string_view kBadRepetition = "the repetition '{text}' at position {position} is not valid";
inline constexpr std::string_view kBadRange = "the range '{text}' at position {position} is not valid";
// The position is that of the opening bracket: the end of the pattern, where the lack is noticed,
// would not help to find it.
inline constexpr std::string_view kUnclosedGroup = "the group opened at position {position} is not closed";
inline constexpr std::string_view kUnopenedGroup = "the ')' at position {position} closes no group";
inline constexpr std::string_view kUnclosedClass = "the character class opened at position {position} is not closed";
// In the source the backslash is doubled; the user sees '\'. At the end of a pattern it has no
// character left to escape.
inline constexpr std::string_view kTrailingBackslash = "the pattern ends in a lone '\\'";
inline constexpr std::string_view kTooDeep = "the pattern nests groups more than {limit} deep";
// Size is limited apart from depth because a flat pattern can still expand: a{1000} is not nested
// at all, yet it repeats its step a thousand times.
inline constexpr std::string_view kTooLarge = "the pattern is too large: it expands to more than {limit} steps";
}  // namespace pattern

// Self-update: the check, the download, the signature and the installation.
// Each failure is one text the page's banner shows after "Update failed: ".
namespace update {
inline constexpr std::string_view kNotHttps =
    "The update address '{url}' does not use HTTPS; updates are only fetched over HTTPS.";
// {error} takes a transfer's own description, including kStalled, kCancelled and the limits
// further down: "Could not reach the update server at '...': the server sent nothing for 30 s".
inline constexpr std::string_view kUnreachable = "Could not reach the update server at '{url}': {error}";
// The server did answer, so this is no case for kUnreachable; the status tells a wrong address,
// 404, from trouble at the server, 503.
inline constexpr std::string_view kHttpStatus = "The update server answered '{url}' with HTTP status {status}.";
// The unit is KiB here and MiB in kPackageTooLarge. The same 1048576 bytes must be given as 1024
// to this text and as 1 to that one.
inline constexpr std::string_view kDescriptionTooLarge =
    "The release description at '{url}' is larger than {limit} KiB, far more than one holds.";
inline constexpr std::string_view kDescriptionInvalid = "The release description at '{url}' is not valid: {error}";
inline constexpr std::string_view kNotSemver = "the version '{version}' is not a semantic version (such as 1.2.0)";
inline constexpr std::string_view kNotHttpsPackage =
    "The update package address '{url}' does not use HTTPS; updates are only fetched over HTTPS.";
inline constexpr std::string_view kPackageTooLarge =
    "The update package at '{url}' is larger than {limit} MiB; it was not downloaded.";
// Promises an unchanged installer, which is true because downloading comes before anything is
// replaced.
inline constexpr std::string_view kDownloadFailed =
    "Could not download the update package from '{url}': {error}. The installer is unchanged.";
// The {error} of kUnreachable and kDownloadFailed when a transfer limit
// (update::Settings) ended the transfer, each naming its limit.
inline constexpr std::string_view kStalled = "the server sent nothing for {seconds} s";
inline constexpr std::string_view kCancelled = "the installer is closing";
// Without a key no signature can be checked, and the update is turned down; a missing key must not
// be treated as nothing to check.
inline constexpr std::string_view kNoPublicKey =
    "This build of the installer holds no update signing key, so no update can be verified.";
inline constexpr std::string_view kBadPublicKey = "The installer's update signing key is not usable: {error}";
// The file could not be read as a signature at all, which is a different finding from kTampered,
// where a well-formed signature does not fit the package.
inline constexpr std::string_view kBadSignatureFile =
    "The update package's signature is malformed ({error}). The update was not installed.";
// The {error} of kBadPublicKey and kBadSignatureFile.
inline constexpr std::string_view kNoSignatureLibrary = "the signature library could not start";
inline constexpr std::string_view kSettingNotBase64 = "the setting is not Base64";
inline constexpr std::string_view kNotPublicKeyFile =
    "it is not a minisign public key file (a comment line and a key line)";
inline constexpr std::string_view kKeyLineNotBase64 = "its key line is not Base64";
// 42 bytes are two of algorithm, eight of key id and 32 of public key. They make 56 Base64
// characters without padding, as 42 divides by three.
inline constexpr std::string_view kKeyLineSize = "its key line does not hold 42 bytes";
inline constexpr std::string_view kNotEd25519 = "it is not an Ed25519 key";
inline constexpr std::string_view kNotFourLines = "it does not have four lines";
// A minisign signature has four lines: comment, signature, trusted comment and global signature.
// This text and the three after it go through them in that order.
inline constexpr std::string_view kNoUntrustedComment = "its first line is not a comment";
inline constexpr std::string_view kNoTrustedComment = "its third line is not a trusted comment";
// The 74 bytes are two of algorithm, eight of key id and 64 of signature, written as 100 Base64
// characters of which the last is '='.
inline constexpr std::string_view kSignatureLineSize = "its signature line does not hold 74 bytes of Base64";
// Only the bare signature of 64 bytes, hence 88 characters ending in "==".
inline constexpr std::string_view kGlobalSignatureSize = "its global signature line does not hold 64 bytes of Base64";
// The two marks differ only in the case of the second letter, so they must be compared
// case-sensitively. Ed signs the file itself, ED signs its hash.
inline constexpr std::string_view kLegacySignature =
    "The update package carries a legacy minisign signature (Ed), which is not accepted; only prehashed (ED) "
    "signatures are. The update was not installed.";
inline constexpr std::string_view kUnknownAlgorithm =
    "The update package's signature uses an unknown algorithm. The update was not installed.";
// A package signed with another key would fail verification as well. To give this answer and not
// kTampered, the key ids must be compared before the signature is verified.
inline constexpr std::string_view kWrongKey =
    "The update package is signed with the key {found}, not with the vendor's key {expected}. The update was "
    "not installed.";
inline constexpr std::string_view kTampered =
    "The update package does not match its signature: it was changed or damaged on the way. The update was "
    "not installed.";
// The global signature covers the trusted comment. The version and file name read from that
// comment count for something only once this check has passed.
inline constexpr std::string_view kBadTrustedComment =
    "The trusted comment of the update package's signature does not verify. The update was not installed.";
inline constexpr std::string_view kNotDownloaded = "The update has not been downloaded yet.";
// The page can hold on to an update the installer no longer has, so the advice is to check again
// and not to retry the installation.
inline constexpr std::string_view kUnknownUpdate = "This update is no longer known; check for updates again.";
inline constexpr std::string_view kBusy = "An update is already being downloaded or installed.";
inline constexpr std::string_view kNoProgram = "Could not find the installer's own program file: {error}";
inline constexpr std::string_view kNoProgramThere = "there is no program file there to replace";
// States that the installer is unchanged, so it may be used only while the old program still has
// its name.
inline constexpr std::string_view kInstallFailed =
    "Could not install the update over '{path}': {error}. The installer is unchanged.";
// The same when the program could not be given its name back: {error} says where it is.
inline constexpr std::string_view kInstallFailedProgramMoved = "Could not install the update over '{path}': {error}.";
// The transfer limits besides kStalled; {rate} is like "16 KiB/s", {limit} like "1 h".
inline constexpr std::string_view kTooSlow = "the server sent less than {rate} averaged over {seconds} s";
// {limit} already contains its unit, such as "1 h", while {seconds} in the neighbouring texts is a
// bare number followed by a fixed "s".
inline constexpr std::string_view kTooLong = "the transfer did not finish within {limit}, the most one may take";
// The release the signature's trusted comment vouches for
// (update::check_signed_release).
inline constexpr std::string_view kSignedVersionMismatch =
    "The update package is signed as version {signed}, not the announced {announced}: it may be an older release "
    "replayed. The update was not installed.";
// The signature itself is genuine here; what is wrong is the use made of it. A valid package for
// another system would otherwise pass every check of key and content.
inline constexpr std::string_view kSignedFileMismatch =
    "The update package is signed as the file {signed}, not {expected}: it is a release for another system. The "
    "update was not installed.";
// A missing version is refused and not ignored, for otherwise leaving the field out would be
// enough to get round the comparison with the announced version.
inline constexpr std::string_view kNoSignedVersion =
    "The update package's signature does not state its version (no version: field in its trusted comment), so it "
    "may be an older release replayed. The update was not installed.";
inline constexpr std::string_view kNoSignedFile =
    "The update package's signature does not state its file name (no file: field in its trusted comment), so it "
    "may be a release for another system. The update was not installed.";
// {field} is the name of the repeated one, version or file. Taking the first or the last of two
// differing values would be a guess, so neither is used.
inline constexpr std::string_view kRepeatedSignedField =
    "The update package's signature states its {field} more than once in its trusted comment, so it cannot say "
    "which release it is. The update was not installed.";
}  // namespace update

// The WebView2 Runtime behind the Windows window: finding it, its data
// folder, and starting it.
namespace webview2 {
inline constexpr std::string_view kNotInstalled =
    "The WebView2 Runtime is not installed. Get it from https://developer.microsoft.com/microsoft-edge/webview2/ "
    "and start the installer again.";
// The runtime is registered and yet unusable, so the advice is to install it again; {paths} lists
// each place that was looked at.
inline constexpr std::string_view kLibraryMissing =
    "The WebView2 Runtime {version} is registered, but its browser library is missing (looked for {paths}). "
    "Install it again from https://developer.microsoft.com/microsoft-edge/webview2/ and start the installer again.";
inline constexpr std::string_view kNoLocalAppData = "could not find the local application data folder: {error}";
// The identifier becomes part of a folder's path, so characters that are not allowed in a file
// name rule it out.
inline constexpr std::string_view kBadIdentifier = "'{identifier}' cannot name the web view's data folder";
inline constexpr std::string_view kCreateFolder = "could not create the web view's data folder '{path}': {error}";
inline constexpr std::string_view kBadScheme = "'{scheme}' is not a valid URL scheme";
inline constexpr std::string_view kNoHandler = "no handler was given for the new web view environment";
// Windows resolves a relative library path through its search order, which could load a different
// file from the one meant; only an absolute path names exactly one.
inline constexpr std::string_view kRelativeLibrary = "the WebView2 Runtime's library path '{path}' is not absolute";
inline constexpr std::string_view kLoadLibrary = "could not load the WebView2 Runtime's library '{path}': {error}";
// The library was loaded but does not export the function {entry}, so this comes after
// kLoadLibrary has been ruled out.
inline constexpr std::string_view kNoEntryPoint =
    "the WebView2 Runtime's library '{path}' lacks its entry point {entry}: {error}";
inline constexpr std::string_view kOptions = "could not prepare the web view's settings: {error}";
inline constexpr std::string_view kStartFailed =
    "the WebView2 Runtime refused to create the web view environment: {error}";
// An HRESULT in words: the system's text, then the code in hexadecimal.
inline constexpr std::string_view kHresult = "{text} (0x{code})";
// Stands in for the {text} of kHresult when the system has none. The 0x is part of kHresult, so
// {code} comes without it: "unknown error (0x80004005)".
inline constexpr std::string_view kUnknownError = "unknown error";
}  // namespace webview2

// The installer window on Windows: the frame window and its WebView2 view.
namespace win32_window {
// COM is set up per thread, so the failure concerns the window's thread alone and comes before any
// web view can be created.
inline constexpr std::string_view kNoCom = "could not start COM on the window's thread: {error}";
inline constexpr std::string_view kNoWindow = "could not create the window: {error}";
inline constexpr std::string_view kNoView = "could not create the web view in the window: {error}";
// {step} names the call that failed, such as "ICoreWebView2Settings::put_AreDevToolsEnabled".
inline constexpr std::string_view kViewSetup = "could not set up the web view ({step}): {error}";
// The browser process serves the whole view, so this is a graver end than that of a single page's
// process, for which shell::kPageProcessFailed speaks.
inline constexpr std::string_view kBrowserEnded = "the web view's browser process ended unexpectedly";
// Asked before the page is left for another (or reloaded).
inline constexpr std::string_view kLeavePage = "Leave this page? What it shows now will be lost.";
inline constexpr std::string_view kWindowGone = "the window was gone before it could be shown";
}  // namespace win32_window

// Both Windows programs, before anything else: where libraries are loaded from.
namespace dll_search {
// Says that the program does not run, so whoever reports it must end the program and not merely
// warn.
inline constexpr std::string_view kRestrictFailed =
    "could not limit where libraries are loaded from to the system folder, so the program does not run: {error}";
}  // namespace dll_search

}  // namespace corvanti::msg

// Base64 as update keys and signatures carry it (update/crypto.hpp): why a
// text is not Base64.
namespace corvanti::msg::base64 {
// Base64 encodes three bytes as four characters, so "QUI" with three characters is incomplete
// while "QUI=" is whole.
inline constexpr std::string_view kLength = "its length is not a multiple of four";
inline constexpr std::string_view kCharacter = "it holds a character outside the Base64 alphabet";
// "QQ==" is in order; "Q=Q=" is not, since a data character follows the padding.
inline constexpr std::string_view kPadding = "its '=' padding is not only at its end";
// "QQ==" and "QR==" would both decode to the byte 0x41, the second with spare bits set. Refusing
// it leaves one spelling for each value.
inline constexpr std::string_view kLeftoverBits = "its last character has bits set beyond the data";
}  // namespace corvanti::msg::base64

// Installing an update over the running program on Windows (platform::replace_program):
// each text is the {error} of msg::update::kInstallFailed and names the step that failed.
namespace corvanti::msg::program_update {
// Gives, inside kInstallFailed, "Could not install the update over '...': the program file is
// marked read-only. The installer is unchanged."
inline constexpr std::string_view kReadOnly = "the program file is marked read-only";
// The first step that changes the disk, and it touches only a new file, so the running program
// still has its name.
inline constexpr std::string_view kWriteNew = "could not write the new program into the folder '{folder}': {error}";
// Windows lets a running program's file be renamed but not overwritten, which is why the old one
// is moved aside before the new one takes its name.
inline constexpr std::string_view kRenameAside = "could not rename the running program aside to '{aside}': {error}";
inline constexpr std::string_view kMoveIntoPlace =
    "could not give the new program the name '{path}': {error}; the running program has its name back";
// Two failures in a row, each with its own placeholder: {error} for the new program,
// {restore_error} for putting the old one back. It suits kInstallFailedProgramMoved, since
// kInstallFailed would go on to claim an unchanged installer.
inline constexpr std::string_view kNotRestored =
    "could not give the new program the name '{path}' ({error}), nor give the running program its name back "
    "({restore_error}); the program is now '{aside}' and must be renamed back to '{path}' by hand";
}  // namespace corvanti::msg::program_update

// HTTPS on Windows (update/https_win32.cpp, WinHTTP): why a transfer failed,
// where the system's own text does not say it.
namespace corvanti::msg::winhttp {
inline constexpr std::string_view kNotHttps = "only https:// is allowed";
inline constexpr std::string_view kBadAddress = "the address '{url}' is not a valid HTTPS address";
// An https address can redirect to plain http, so the scheme has to be checked again at each
// redirect and not just on the first address.
inline constexpr std::string_view kRedirectNotHttps = "the server redirected to '{url}', which does not use HTTPS";
inline constexpr std::string_view kTooManyRedirects = "the server redirected more than {count} times";
inline constexpr std::string_view kConnectTimedOut = "could not connect within {seconds} seconds";
// Can be told only when the server announced a length: 600 of 1000 bytes is a cut connection, even
// though the transfer ended without an error.
inline constexpr std::string_view kCutShort = "the connection ended after {received} of the {expected} bytes announced";
// The system's text for an error code, then the code.
inline constexpr std::string_view kError = "{text} (WinHTTP error {code})";
// Fills the {text} of kError, so the code still reaches the user when there are no words for it.
inline constexpr std::string_view kUnknownError = "unknown error";
// In place of the system's text where it has none (Wine has none for WinHTTP's own codes).
inline constexpr std::string_view kTimedOut = "the request timed out";
// These replacements stand in the {text} of kError too, for example "the request timed out
// (WinHTTP error 12002)".
inline constexpr std::string_view kInvalidUrl = "the address is not valid";
inline constexpr std::string_view kNameNotResolved = "the server's name could not be resolved";
inline constexpr std::string_view kOperationCancelled = "the request was cancelled";
inline constexpr std::string_view kCannotConnect = "could not connect to the server";
inline constexpr std::string_view kConnectionError = "the connection to the server was reset or ended";
inline constexpr std::string_view kInvalidServerResponse = "the server's answer could not be understood";
inline constexpr std::string_view kRedirectFailed = "the redirect could not be followed";
inline constexpr std::string_view kSecureFailure = "the secure connection to the server could not be made";
// A refused server certificate, {reasons} from the list below, joined by "; ".
inline constexpr std::string_view kCertificate = "the server's certificate was refused: {reasons}";
// Each reason is a clause beginning with "it", so that several can be joined: "the server's
// certificate was refused: it is issued for another host name; it has expired or is not yet
// valid".
inline constexpr std::string_view kCertUntrusted = "it is not issued by a trusted certificate authority";
inline constexpr std::string_view kCertWrongHost = "it is issued for another host name";
// One text for both ends of the validity period; a computer with a wrong clock can bring up
// either.
inline constexpr std::string_view kCertExpired = "it has expired or is not yet valid";
inline constexpr std::string_view kCertRevoked = "it has been revoked";
inline constexpr std::string_view kCertInvalid = "it is not valid";
}  // namespace corvanti::msg::winhttp
