#include "shell/win32/overrides.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

namespace corvanti::shell::win32 {
namespace {

bool has_webview2_prefix(std::wstring_view name) {
  constexpr std::wstring_view kPrefix = L"WEBVIEW2_";
  return name.size() >= kPrefix.size() &&
         ::CompareStringOrdinal(name.data(), static_cast<int>(kPrefix.size()), kPrefix.data(),
                                static_cast<int>(kPrefix.size()), TRUE) == CSTR_EQUAL;
}

// The name part of a "NAME=value" entry; the hidden "=C:=C:\..." entries have
// an "=" first and never start with the prefix.
std::wstring_view entry_name(std::wstring_view entry) { return entry.substr(0, entry.find(L'=', 1)); }

}  // namespace

void drop_webview2_overrides() {
  std::vector<std::wstring> names;
  const auto collect = [&names](std::wstring_view entry) {
    const std::wstring_view name = entry_name(entry);
    if (has_webview2_prefix(name) && std::find(names.begin(), names.end(), name) == names.end()) {
      names.emplace_back(name);
    }
  };
  if (LPWCH block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) collect(entry);
    ::FreeEnvironmentStringsW(block);
  }
  // The C runtime's copies, taken at start-up, may hold a name the block no
  // longer has.
  if (_wenviron) {
    for (wchar_t** entry = _wenviron; *entry; ++entry) collect(*entry);
  }
  std::vector<std::string> narrow_names;  // the narrow copy, in the code page's text
  if (_environ) {
    for (char** entry = _environ; *entry; ++entry) {
      const std::string_view text(*entry);
      if (text.size() >= 9 && ::_strnicmp(text.data(), "WEBVIEW2_", 9) == 0) {
        narrow_names.emplace_back(text.substr(0, text.find('=')));
      }
    }
  }
  // Removed only now: each removal changes the lists walked above.
  for (const std::wstring& name : names) {
    ::SetEnvironmentVariableW(name.c_str(), nullptr);
    ::_wputenv((name + L"=").c_str());
  }
  for (const std::string& name : narrow_names) ::_putenv((name + "=").c_str());
}

}  // namespace corvanti::shell::win32
