// The program itself and the programs it hands work to on Windows: its own
// file, a relaunch and the shell's opener. (The programs a thread runs, and
// their end, are process.cpp's.)
#include <windows.h>

#include <shellapi.h>

#include "platform/platform.hpp"
#include "platform/platform_texts.hpp"
#include "platform/win32/win32.hpp"

namespace corvanti::platform {

std::expected<std::filesystem::path, std::string> running_program() {
  static const std::expected<std::filesystem::path, std::string> path =
      []() -> std::expected<std::filesystem::path, std::string> {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (n == 0) return std::unexpected(win32::error_text(::GetLastError()));
      if (n < buffer.size()) {
        buffer.resize(n);
        return std::filesystem::path(buffer);
      }
      if (buffer.size() >= 32768) return std::unexpected("its path is too long");
      buffer.resize(buffer.size() * 2);
    }
  }();
  return path;
}

// Not in the installer's job: the new copy must outlive this one.
std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a.find('\0') != std::string::npos) return std::unexpected(std::string(msg::runner::kNulInArgument));
  }
  std::wstring command_line = win32::wide(windows::command_line(path_text(program), args));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_BREAKAWAY_FROM_JOB | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &info) &&
      !::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        nullptr, nullptr, &startup, &info)) {
    return std::unexpected(win32::error_text(::GetLastError()));
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return {};
}

std::expected<void, std::string> open_with_system(const std::string& target) {
  // ShellExecuteW answers a value above 32 on success, else an error code.
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", win32::wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  return std::unexpected(win32::error_text(static_cast<DWORD>(result)));
}

std::int64_t current_thread_id() { return static_cast<std::int64_t>(::GetCurrentThreadId()); }

}  // namespace corvanti::platform
