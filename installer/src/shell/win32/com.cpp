#include "shell/win32/com.hpp"

#include <cstdio>

#include "core/format.hpp"
#include "shell/win32/window_texts.hpp"

namespace corvanti::shell::win32 {

using platform::win32::narrow;

std::string hresult_text(HRESULT hr) {
  LPWSTR buffer = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text = length ? narrow(std::wstring_view(buffer, length)) : std::string();
  ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = msg::webview2::kUnknownError;
  char code[9];
  std::snprintf(code, sizeof code, "%08lX", static_cast<unsigned long>(static_cast<DWORD>(hr)));
  return fill(msg::webview2::kHresult, {{"text", text}, {"code", code}});
}

}  // namespace corvanti::shell::win32
