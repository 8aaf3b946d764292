// Looks at the installer's window from another Windows program, as the
// system sees it, for the test of the real executable (exe_test.sh):
//
//   window_probe window TITLE     waits for the top-level window; prints its
//                                 client size, DPI, style and placement
//   window_probe box TITLE        waits for a message box of that title owned
//                                 by the window; prints its text
//   window_probe dismiss TITLE    presses the message box's OK button
//   window_probe version FILE     prints the program's product name and
//                                 version from its version resource
//   window_probe absent TITLE     exits 0 when no such window shows now
//   window_probe hold FILE        writes the argument by which a relaunch
//                                 names this process into FILE, then stays
//                                 until it is ended
//
// Each prints one JSON line, or exits 1 after 60 s without the window.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::wstring class_of(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return name;
}

// The top-level window of that title that is not a dialog, or a message box
// (a dialog) of that title.
HWND find(const std::wstring& title, bool dialog, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  do {
    struct Search {
      const std::wstring* title;
      bool dialog;
      HWND found;
    } search{&title, dialog, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          wchar_t text[256] = {};
          ::GetWindowTextW(window, text, 256);
          if (*s->title != text || !::IsWindowVisible(window)) return TRUE;
          if ((class_of(window) == L"#32770") != s->dialog) return TRUE;
          s->found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found) return search.found;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return nullptr;
}

// The text of the message box: its static control that is not an icon.
std::string box_text(HWND box) {
  std::string text;
  ::EnumChildWindows(
      box,
      [](HWND child, LPARAM data) -> BOOL {
        if (class_of(child) != L"Static") return TRUE;
        wchar_t buffer[2048] = {};
        ::GetWindowTextW(child, buffer, 2048);
        if (buffer[0]) *reinterpret_cast<std::string*>(data) = utf8(buffer);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: window_probe window|box|dismiss|absent TITLE | window_probe version|hold FILE\n", stderr);
    return 2;
  }
  const std::wstring what = argv[1], title = argv[2];
  if (what == L"version") {
    std::string bytes(::GetFileVersionInfoSizeW(title.c_str(), nullptr), '\0');
    wchar_t* product = nullptr;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (bytes.empty() || !::GetFileVersionInfoW(title.c_str(), 0, static_cast<DWORD>(bytes.size()), bytes.data()) ||
        !::VerQueryValueW(bytes.data(), L"\\StringFileInfo\\040904B0\\ProductName", reinterpret_cast<void**>(&product),
                          &length) ||
        !::VerQueryValueW(bytes.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
      std::fputs("{\"found\":false}\n", stdout);
      return 1;
    }
    std::printf("{\"found\":true,\"product\":%s,\"version\":\"%lu.%lu.%lu\"}\n", json_text(utf8(product)).c_str(),
                HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                HIWORD(fixed->dwProductVersionLS));
    return 0;
  }
  if (what == L"hold") {
    FILETIME created{}, exited{}, kernel{}, user{};
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    FILE* out = ::_wfopen(title.c_str(), L"w");
    if (!out) return 1;
    std::fprintf(out, "--relaunched-from=%lu.%llu\n", ::GetCurrentProcessId(),
                 (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
    std::fclose(out);
    ::Sleep(INFINITE);
    return 0;
  }
  ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (what == L"absent") {
    const bool shown = find(title, false, 0) != nullptr;
    std::printf("{\"found\":%s}\n", shown ? "true" : "false");
    return shown ? 1 : 0;
  }
  const HWND window = find(title, what != L"window");
  if (!window) {
    std::fputs("{\"found\":false}\n", stdout);
    return 1;
  }
  if (what == L"window") {
    RECT client{}, frame{}, work{};
    ::GetClientRect(window, &client);
    ::GetWindowRect(window, &frame);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    work = monitor.rcWork;
    const LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
    std::printf(
        "{\"found\":true,\"client\":[%ld,%ld],\"dpi\":%u,\"frame\":[%ld,%ld,%ld,%ld],\"work\":[%ld,%ld,%ld,%ld],"
        "\"caption\":%s,\"sysmenu\":%s,\"thickframe\":%s,\"maximizebox\":%s,\"visible\":%s}\n",
        client.right - client.left, client.bottom - client.top, ::GetDpiForWindow(window), frame.left, frame.top,
        frame.right, frame.bottom, work.left, work.top, work.right, work.bottom,
        (style & WS_CAPTION) == WS_CAPTION ? "true" : "false", (style & WS_SYSMENU) ? "true" : "false",
        (style & WS_THICKFRAME) ? "true" : "false", (style & WS_MAXIMIZEBOX) ? "true" : "false",
        ::IsWindowVisible(window) ? "true" : "false");
  } else if (what == L"box") {
    std::printf("{\"found\":true,\"text\":%s}\n", json_text(box_text(window)).c_str());
  } else {
    ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    std::puts("{\"found\":true}");
  }
  return 0;
}
