// What the Win32 files share: text conversions at the system boundary, the
// system's error texts, a handle closed on every path out, and the folders
// searched before PATH.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/windows_rules.hpp"

namespace corvanti::platform::win32 {

// UTF-8 to the system's UTF-16 (invalid bytes as U+FFFD).
inline std::wstring wide(std::string_view utf8) {
  const std::u16string text = windows::utf8_to_utf16(utf8);
  return std::wstring(text.begin(), text.end());
}

// The system's UTF-16 to UTF-8 (unpaired surrogates as U+FFFD).
inline std::string narrow(std::wstring_view text) {
  return windows::utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

// The system's description of an error code, without its final line break.
std::string error_text(DWORD code);

// Closes the handle once, on every path out.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.h_, nullptr));
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE* out() {
    reset();
    return &h_;
  }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset(HANDLE h = nullptr) {
    if (h_) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// Restricts where the process loads libraries from to the system folder
// (dll_search.cpp): ERROR_SUCCESS, or the system's error code. Called first
// thing in each Windows program's main; a TLS callback beside it has already
// done it before the C runtime started.
DWORD restrict_dll_search() noexcept;

// The folders searched for a program before PATH: the system folder, then
// the Windows folder (UTF-8). Defined apart (system_folders.cpp) so that the
// unit tests link a variant that puts their stand-ins there instead; the
// shipped program has no such switch.
std::vector<std::string> system_folders();

}  // namespace corvanti::platform::win32
