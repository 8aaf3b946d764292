// A stand-in for the outside programs the installer runs (docker, cmd, winget,
// claude). Installed under those names in a test's own folder, it answers each
// call from a scenario file and appends the call to a log.
//
// Environment:
//   FAKE_SCENARIO  path of the scenario (JSON, see below); without it every
//                  call answers exit 127.
//   FAKE_LOG       path of the log; one JSON array per call:
//                  ["docker","inspect","--format",...]; an argument that is
//                  not UTF-8 is logged as "bytes:" followed by its hex
//
// Scenario: {"rules": [RULE, ...]}; the first matching rule answers.
//   "program"     name the rule is for ("docker"), or "*"
//   "args"        exact argument list, or
//   "args_prefix" leading arguments; neither means any arguments
//   "call"        only the Nth time this exact command line is run (1-based,
//                 counted from the log)
//   "stdout", "stderr"          text to print
//   "stdout_hex", "stderr_hex"  bytes to print, as hex
//   "repeat"      print stderr then stdout this many times, alternately
//   "delay_ms"    wait before answering
//   "exit"        exit code (default 0)
//   "signal"      kill itself with this signal after printing (Windows, which
//                 has no signals: end as a program ended from outside does,
//                 with exit code 1)
//   "report"      "fds": print the open descriptors, one a line;
//                 "handle": print whether the event handle FAKE_HANDLE
//                 (Windows) is "open" in the fake, and then set the event,
//                 or "closed" (no handle there, or one that is no event:
//                 the fake's own console may hold the same number);
//                 "stdin": copy standard input to standard output;
//                 "console" (Windows): "window" when the fake has a console
//                 window, "hidden" for a console without one, "none" for no
//                 console at all, followed by " shared" when another process
//                 is attached to the same console;
//                 "path": print the fake's own PATH variable
//   "remove_file" path of a file to delete after answering (for example the
//                 fake itself, so that the next call cannot start it; Windows
//                 does not delete a running program's file, so there it is
//                 renamed to NAME.removed)
//   "user_environment"  {"NAME": "value", ...}: store each as a REG_EXPAND_SZ
//                 value of HKCU\Environment, as an installer that adds its
//                 folder to the user's PATH does (Windows only)
//   "exec"        true: after printing, run the arguments as a program (the
//                 first one its path) in the fake's place and answer with its
//                 exit, as pkexec does (POSIX only)
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "logged_argument.hpp"

#if !defined(_WIN32)
#include <unistd.h>
#else
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#endif

using nlohmann::json;

namespace {

std::string program_name(const std::string& argv0) {
  // The last part of the path, whichever separator the system used.
  std::string name = argv0.substr(argv0.find_last_of("/\\") + 1);
  if (name.size() > 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_all(FILE* stream, const std::string& bytes) {
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

bool matches(const json& rule, const std::string& program, const std::vector<std::string>& args, int occurrence) {
  const std::string want = rule.value("program", "*");
  if (want != "*" && want != program) return false;
  if (rule.contains("args") && rule["args"].get<std::vector<std::string>>() != args) return false;
  if (rule.contains("args_prefix")) {
    const auto prefix = rule["args_prefix"].get<std::vector<std::string>>();
    if (prefix.size() > args.size() || !std::equal(prefix.begin(), prefix.end(), args.begin())) {
      return false;
    }
  }
  if (rule.contains("call") && rule["call"].get<int>() != occurrence) return false;
  return true;
}

std::string stream_text(const json& rule, const char* text_key, const char* hex_key) {
  if (rule.contains(hex_key)) return from_hex(rule[hex_key].get<std::string>());
  return rule.value(text_key, "");
}

// Windows: whether the handle value in FAKE_HANDLE is open in this process.
void report_handle() {
#if defined(_WIN32)
  const wchar_t* value = ::_wgetenv(L"FAKE_HANDLE");
  DWORD flags = 0;
  const auto handle =
      reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value ? std::wcstoull(value, nullptr, 10) : 0));
  const bool open = value && ::GetHandleInformation(handle, &flags) && ::SetEvent(handle);
  std::cout << (open ? "open" : "closed") << std::flush;
#endif
}

// Windows: whether the fake has a console, with or without a window, and
// whether it shares it with another process.
void report_console() {
#if defined(_WIN32)
  DWORD attached[4];
  const DWORD count = ::GetConsoleProcessList(attached, 4);
  std::cout << (count == 0             ? "none"
                : ::GetConsoleWindow() ? "window"
                                       : "hidden")
            << (count > 1 ? " shared" : "") << std::flush;
#endif
}

void report_fds() {
#if !defined(_WIN32)
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::cout << entry.path().filename().string() << '\n';
  }
  std::cout.flush();
#endif
}

#if defined(_WIN32)
std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// The arguments as the system's own decoder splits the command line, in UTF-8.
std::vector<std::string> arguments(int, char**) {
  int count = 0;
  LPWSTR* decoded = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(utf8(decoded[i]));
  ::LocalFree(decoded);
  return out;
}

std::optional<std::filesystem::path> env_path(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  if (!value) return std::nullopt;
  return std::filesystem::path(value);
}
#define FAKE_ENV(name) env_path(L##name)

// A path from the scenario's UTF-8 text, decoded as UTF-8 rather than through
// the ANSI code page that std::filesystem::path(std::string) would use.
std::filesystem::path utf8_path(const std::string& text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return std::filesystem::path(wide);
}
#else
std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::filesystem::path(value);
}
#define FAKE_ENV(name) env_path(name)

std::filesystem::path utf8_path(const std::string& text) { return std::filesystem::path(text); }
#endif

void report_path() {
#if defined(_WIN32)
  const wchar_t* value = ::_wgetenv(L"PATH");
  std::cout << utf8(value ? value : L"") << std::flush;
#else
  const char* value = std::getenv("PATH");
  std::cout << (value ? value : "") << std::flush;
#endif
}

// Windows: stores the values under HKCU\Environment.
void set_user_environment(const json& values) {
#if defined(_WIN32)
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, L"Environment", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  for (const auto& [name, value] : values.items()) {
    const std::wstring wide_name = utf8_path(name).native();
    const std::wstring wide_value = utf8_path(value.get<std::string>()).native();
    ::RegSetValueExW(key, wide_name.c_str(), 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(wide_value.c_str()),
                     static_cast<DWORD>((wide_value.size() + 1) * sizeof(wchar_t)));
  }
  ::RegCloseKey(key);
#else
  (void)values;
#endif
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  const std::vector<std::string> argv_utf8 = arguments(argc, argv);
  const std::string program = program_name(argv_utf8.at(0));
  std::vector<std::string> args(argv_utf8.begin() + 1, argv_utf8.end());
  json call = json::array({program});
  for (const auto& a : args) call.push_back(corvanti::test::logged_argument(a));
  const std::string line = call.dump();

  int occurrence = 1;
  if (const auto log_path = FAKE_ENV("FAKE_LOG")) {
    std::istringstream previous(read_file(*log_path));
    for (std::string l; std::getline(previous, l);) occurrence += l == line;
    std::ofstream(*log_path, std::ios::app | std::ios::binary) << line << '\n';
  }

  const auto scenario_path = FAKE_ENV("FAKE_SCENARIO");
  if (!scenario_path) return 127;
  const json scenario = json::parse(read_file(*scenario_path));
  for (const auto& rule : scenario.at("rules")) {
    if (!matches(rule, program, args, occurrence)) continue;
    if (rule.contains("delay_ms")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(rule["delay_ms"].get<int>()));
    }
    const std::string report = rule.value("report", "");
    if (report == "fds") report_fds();
    if (report == "handle") report_handle();
    if (report == "stdin") std::cout << std::cin.rdbuf() << std::flush;
    if (report == "console") report_console();
    if (report == "path") report_path();
    if (rule.contains("user_environment")) set_user_environment(rule["user_environment"]);
    const std::string out = stream_text(rule, "stdout", "stdout_hex");
    const std::string err = stream_text(rule, "stderr", "stderr_hex");
    const long repeat = rule.value("repeat", 1L);
    for (long i = 0; i < repeat; ++i) {
      write_all(stderr, err);
      write_all(stdout, out);
    }
    if (rule.contains("remove_file")) {
      std::error_code ignored;
      const std::filesystem::path doomed = utf8_path(rule["remove_file"].get<std::string>());
      // Windows keeps a running program's file, but lets it be renamed.
      if (!std::filesystem::remove(doomed, ignored) && ignored) {
        std::filesystem::rename(doomed, std::filesystem::path(doomed).concat(".removed"), ignored);
      }
    }
#if !defined(_WIN32)
    if (rule.contains("signal")) ::kill(::getpid(), rule["signal"].get<int>());
    if (rule.value("exec", false) && !args.empty()) {
      std::vector<char*> child;
      for (auto& a : args) child.push_back(a.data());
      child.push_back(nullptr);
      ::execv(child[0], child.data());
      std::fprintf(stderr, "fake %s: cannot run %s\n", program.c_str(), child[0]);
      return 127;
    }
#else
    if (rule.contains("signal")) ::TerminateProcess(::GetCurrentProcess(), 1);
#endif
    return rule.value("exit", 0);
  }
  std::fprintf(stderr, "fake %s: no scenario rule for %s\n", program.c_str(), line.c_str());
  return 127;
}
