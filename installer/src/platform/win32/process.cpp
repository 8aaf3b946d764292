#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "core/format.hpp"
#include "platform/platform.hpp"
#include "platform/platform_texts.hpp"
#include "platform/win32/win32.hpp"

#include <shellapi.h>

namespace corvanti::platform {

namespace {

using win32::Handle;

bool is_file(const std::string& candidate) {
  const DWORD attributes = ::GetFileAttributesW(win32::wide(candidate).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring environment_variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) return value.substr(0, length);
    value.resize(length);
  }
}

// A `Path` value of an `Environment` key as the registry holds it now,
// expanded when it is stored as REG_EXPAND_SZ; empty when it is not there.
std::wstring registry_path(HKEY root, const wchar_t* key) {
  DWORD type = 0;
  DWORD size = 0;
  const DWORD kinds = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  if (::RegGetValueW(root, key, L"Path", kinds, &type, nullptr, &size) != ERROR_SUCCESS) return {};
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::RegGetValueW(root, key, L"Path", kinds, &type, value.data(), &size) != ERROR_SUCCESS) return {};
  value.resize(::wcsnlen(value.c_str(), value.size()));
  if (type != REG_EXPAND_SZ) return value;
  std::wstring expanded(value.size() + 256, L'\0');
  for (;;) {
    const DWORD length =
        ::ExpandEnvironmentStringsW(value.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
    if (length == 0) return value;
    if (length <= expanded.size()) return expanded.substr(0, length - 1);
    expanded.resize(length);
  }
}

// The PATH as the system has it now: an installer (Docker Desktop's) adds
// its folder to the machine's PATH in the registry while this process runs,
// and the user is told to retry, not to restart. See windows::merged_path.
std::string current_path() {
  return windows::merged_path(
      win32::narrow(environment_variable(L"PATH")),
      win32::narrow(
          registry_path(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment")),
      win32::narrow(registry_path(HKEY_CURRENT_USER, L"Environment")));
}

// The installer's environment with that PATH, for a child: a program that
// looks for its own helpers (docker for its credential helper) finds them
// where a freshly started one would.
std::wstring child_environment() {
  std::u16string block;
  if (LPWCH own = ::GetEnvironmentStringsW()) {
    const wchar_t* end = own;
    while (*end) end += ::wcslen(end) + 1;
    block.assign(reinterpret_cast<const char16_t*>(own), static_cast<std::size_t>(end - own) + 1);
    ::FreeEnvironmentStringsW(own);
  }
  const std::u16string path = windows::utf8_to_utf16(current_path());
  const std::u16string with_path = windows::environment_with(block, u"PATH", path);
  return std::wstring(with_path.begin(), with_path.end());
}

// A failed step of a start or a wait, named, with the system's text.
std::unexpected<RunError> step_error(RunError::Stage stage, std::string_view step, DWORD code) {
  return std::unexpected(RunError{stage, fill(step, {{"error", win32::error_text(code)}})});
}

std::unexpected<RunError> start_error(std::string_view step, DWORD code) {
  return step_error(RunError::Stage::Start, step, code);
}

// The job every program the installer starts runs in, made once and kept
// open for the installer's whole life: when the installer ends, even killed,
// the system closes the last handle to it and ends every process in it.
// Programs those programs start belong to it too. The handle is never
// inherited. A failed attempt is tried again at the next start. An installer
// that runs in a job of its own (a launcher's, a build service's) gets this
// one nested inside it, as Windows allows since version 8; where a program
// cannot be placed in it all the same, the program is not run at all.
std::expected<HANDLE, DWORD> installer_job() {
  static std::mutex mutex;
  static Handle job;
  const std::lock_guard lock(mutex);
  if (job) return job.get();
  Handle made(::CreateJobObjectW(nullptr, nullptr));
  if (!made) return std::unexpected(::GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(made.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return std::unexpected(::GetLastError());
  }
  job = std::move(made);
  return job.get();
}

// The programs each thread is running now, each by the job of its own that
// holds it and whatever it starts (nested in the installer's job), so that
// end_children_of ends exactly those and never a process it did not start.
class RunningPrograms {
 public:
  void add(std::int64_t thread, HANDLE job) {
    const std::lock_guard lock(mutex_);
    jobs_.emplace(thread, job);
  }
  void remove(std::int64_t thread, HANDLE job) {
    const std::lock_guard lock(mutex_);
    for (auto [at, end] = jobs_.equal_range(thread); at != end; ++at) {
      if (at->second == job) {
        jobs_.erase(at);
        return;
      }
    }
  }
  // The job is ended while the lock is held, so its handle is still open.
  int end_all_of(std::int64_t thread) {
    const std::lock_guard lock(mutex_);
    int ended = 0;
    for (auto [at, end] = jobs_.equal_range(thread); at != end; ++at)
      ended += ::TerminateJobObject(at->second, 1) ? 1 : 0;
    return ended;
  }

 private:
  std::mutex mutex_;
  std::multimap<std::int64_t, HANDLE> jobs_;
};

RunningPrograms& running_programs() {
  static RunningPrograms programs;
  return programs;
}

// A program's place in RunningPrograms, from its start to its end.
class Registration {
 public:
  explicit Registration(HANDLE job) : thread_(current_thread_id()), job_(job) { running_programs().add(thread_, job_); }
  ~Registration() { running_programs().remove(thread_, job_); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  std::int64_t thread_;
  HANDLE job_;
};

// Whether the installer is attached to a console (the terminal front end run
// from one). Its console programs then share that console, as anywhere:
// Ctrl+C reaches them and an inherited console input stays usable. Without
// one (the window), each would get a console window of its own, which takes
// the focus and ends the program when closed; they get a console without a
// window instead.
bool has_console() {
  DWORD process = 0;
  return ::GetConsoleProcessList(&process, 1) != 0;
}

// A pipe whose write end the child inherits and whose read end stays here.
struct Pipe {
  Handle read, write;
  DWORD open() {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(read.out(), write.out(), &inheritable, 0)) return ::GetLastError();
    if (!::SetHandleInformation(read.get(), HANDLE_FLAG_INHERIT, 0)) return ::GetLastError();
    return 0;
  }
};

// The child's standard input: the NUL device, or an inheritable copy of the
// installer's own (the NUL device when the installer has none).
DWORD open_stdin(Stdin mode, Handle& handle) {
  if (mode == Stdin::Inherited) {
    const HANDLE own = ::GetStdHandle(STD_INPUT_HANDLE);
    if (own && own != INVALID_HANDLE_VALUE &&
        ::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), handle.out(), 0, TRUE,
                          DUPLICATE_SAME_ACCESS)) {
      return 0;
    }
  }
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  handle = Handle(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  return handle ? 0 : ::GetLastError();
}

// The attribute list that lets exactly the given handles reach the child.
class HandleList {
 public:
  // The failed step with the system's text, or nothing.
  std::optional<std::unexpected<RunError>> init(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return start_error(msg::runner::kAttributeList, ::GetLastError());
    }
    initialised_ = true;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                     nullptr, nullptr)) {
      return start_error(msg::runner::kHandleList, ::GetLastError());
    }
    return std::nullopt;
  }
  ~HandleList() {
    if (initialised_) ::DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool initialised_ = false;
};

// Pieces of output as the two reader threads hand them over, so that the
// caller's thread sees them (and calls the observer) in arrival order.
class Arrivals {
 public:
  void push(Stream stream, std::string piece) {
    const std::lock_guard lock(mutex_);
    pieces_.emplace_back(stream, std::move(piece));
    ready_.notify_one();
  }
  void end() {
    const std::lock_guard lock(mutex_);
    ++ended_;
    ready_.notify_one();
  }
  // The next piece, or nothing once both streams have ended and all is taken.
  std::optional<std::pair<Stream, std::string>> next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !pieces_.empty() || ended_ == 2; });
    if (pieces_.empty()) return std::nullopt;
    auto piece = std::move(pieces_.front());
    pieces_.pop_front();
    return piece;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::pair<Stream, std::string>> pieces_;
  int ended_ = 0;
};

void read_to_end(HANDLE pipe, Stream stream, Arrivals& arrivals) {
  std::string buffer(65536, '\0');
  DWORD got = 0;
  // A broken pipe is the end of the stream: the child closed its end.
  while (::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
    arrivals.push(stream, buffer.substr(0, got));
  }
  arrivals.end();
}

}  // namespace

std::optional<std::filesystem::path> find_program(const std::string& name) {
  const auto found = windows::find_program(name, win32::system_folders(), current_path(), is_file);
  if (!found) return std::nullopt;
  return std::filesystem::path(win32::wide(*found));
}

std::optional<std::filesystem::path> find_system_program(const std::string& name) {
  const auto folders = win32::system_folders();
  if (folders.empty()) return std::nullopt;
  // The system folder, and its wbem folder where the management tools live.
  const auto found = windows::find_program(name, {folders.front(), folders.front() + "\\wbem"}, "", is_file);
  if (!found) return std::nullopt;
  return std::filesystem::path(win32::wide(*found));
}

std::vector<std::string> command_line_arguments() {
  int count = 0;
  LPWSTR* decoded = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; decoded && i < count; ++i) args.push_back(win32::narrow(decoded[i]));
  ::LocalFree(decoded);
  return args;
}

int end_children_of(std::int64_t thread_id, bool) {
  // Windows has no request to end that a program without a window could
  // answer: the programs the thread runs are ended outright, with what they
  // started.
  return running_programs().end_all_of(thread_id);
}

std::expected<RawOutput, RunError> run_captured(const std::filesystem::path& program,
                                                const std::vector<std::string>& args, Stdin stdin_mode,
                                                const OutputObserver& observer) {
  // A batch file runs through the system's cmd.exe, with a command line that
  // cmd.exe cannot read as more than the batch file and its arguments.
  std::filesystem::path application = program;
  std::wstring command_line;
  if (windows::is_batch_file(path_text(program))) {
    const auto cmd = find_system_program("cmd");
    if (!cmd)
      return std::unexpected(
          RunError{RunError::Stage::Start, fill(msg::runner::kNotInSystemFolder, {{"program", "cmd"}})});
    const auto line = windows::batch_command_line(path_text(*cmd), path_text(program), args);
    if (!line) {
      const std::string_view text = line.error().position == 0 ? msg::runner::kBatchPath : msg::runner::kBatchArgument;
      return std::unexpected(
          RunError{RunError::Stage::Start,
                   fill(text, {{"program", path_text(program)}, {"position", std::to_string(line.error().position)}})});
    }
    application = *cmd;
    command_line = win32::wide(*line);
  } else {
    command_line = win32::wide(windows::command_line(path_text(program), args));
  }

  Pipe out_pipe, err_pipe;
  if (DWORD e = out_pipe.open()) return start_error(msg::runner::kOutputPipe, e);
  if (DWORD e = err_pipe.open()) return start_error(msg::runner::kErrorPipe, e);
  Handle input;
  if (DWORD e = open_stdin(stdin_mode, input)) return start_error(msg::runner::kInput, e);
  const auto job = installer_job();
  if (!job) return start_error(msg::runner::kJob, job.error());
  Handle own_job(::CreateJobObjectW(nullptr, nullptr));
  if (!own_job) return start_error(msg::runner::kOwnJob, ::GetLastError());

  // Only the child's three standard handles are inherited, whatever else the
  // installer holds open as inheritable.
  HANDLE inherited[] = {input.get(), out_pipe.write.get(), err_pipe.write.get()};
  HandleList handle_list;
  if (auto failed = handle_list.init(inherited, std::size(inherited))) return *failed;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = out_pipe.write.get();
  startup.StartupInfo.hStdError = err_pipe.write.get();
  startup.lpAttributeList = handle_list.get();

  std::wstring environment = child_environment();
  PROCESS_INFORMATION info{};
  // Beyond the Unicode environment and the handle list, the child starts
  // suspended, so that it is in its jobs before it can run (and start a
  // program of its own outside them). A console program shares the
  // installer's console, or, when the installer has none, gets one without a
  // window (see has_console).
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
  if (!has_console()) flags |= CREATE_NO_WINDOW;
  const BOOL started = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                                        environment.data(), nullptr, &startup.StartupInfo, &info);
  if (!started) return start_error(msg::runner::kCreateProcess, ::GetLastError());
  const Handle process(info.hProcess);
  const Handle thread(info.hThread);
  // A program that cannot be tied to the installer's life does not run at all.
  const auto abandon = [&](std::string_view step) {
    const DWORD code = ::GetLastError();
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    return start_error(step, code);
  };
  if (!::AssignProcessToJobObject(*job, process.get())) return abandon(msg::runner::kJobAssign);
  // Its own job, nested in the installer's, is what a close of the window ends.
  if (!::AssignProcessToJobObject(own_job.get(), process.get())) return abandon(msg::runner::kOwnJobAssign);
  const Registration registration(own_job.get());
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) return abandon(msg::runner::kResume);
  // Closed here, so that the pipes end when the child's ends close.
  out_pipe.write.reset();
  err_pipe.write.reset();
  input.reset();

  RawOutput result;
  Arrivals arrivals;
  {
    // Both pipes are read at the same time, so that neither can fill up and
    // stall the child; the readers are joined on every path out.
    const std::jthread out_reader(read_to_end, out_pipe.read.get(), Stream::Out, std::ref(arrivals));
    const std::jthread err_reader(read_to_end, err_pipe.read.get(), Stream::Err, std::ref(arrivals));
    while (auto piece = arrivals.next()) {
      if (observer) observer(piece->first, piece->second);
      (piece->first == Stream::Out ? result.out : result.err).append(piece->second);
    }
  }

  // The wait's own failure is named by the stage (see kWaitFailed).
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
    return std::unexpected(RunError{RunError::Stage::Wait, win32::error_text(::GetLastError())});
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) {
    return step_error(RunError::Stage::Wait, msg::runner::kExitCode, ::GetLastError());
  }
  result.exit_code = windows::signed_exit_code(code);
  return result;
}

}  // namespace corvanti::platform
