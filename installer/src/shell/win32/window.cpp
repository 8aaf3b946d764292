#include "shell/win32/window.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/format.hpp"
#include "core/settings.hpp"
#include "platform/win32/win32.hpp"
#include "shell/win32/window_texts.hpp"

namespace corvanti::shell::win32 {

namespace {

namespace m = msg::win32_window;
using platform::win32::wide;

constexpr wchar_t kClassName[] = L"CorvantiInstallerWindow";
// Runs the queued tasks.
constexpr UINT kRunTasks = WM_APP + 1;
// The icon of the program's resources.
constexpr int kIconId = 1;

}  // namespace

void show_error_box(HWND owner, std::string_view text) {
  MessageBoxW(owner, wide(text).c_str(), wide(settings::kProductName).c_str(), MB_OK | MB_ICONERROR);
}

bool show_page_box(HWND owner, std::string_view title, std::string_view text, bool question) {
  const UINT type = question ? MB_OKCANCEL | MB_ICONQUESTION : MB_OK | MB_ICONINFORMATION;
  return MessageBoxW(owner, wide(text).c_str(), wide(title).c_str(), type) == IDOK;
}

Window::Window(Session& session, ShowError show_error, ShowPageBox show_page_box)
    : session_(session), show_error_(std::move(show_error)), show_page_box_(std::move(show_page_box)) {}

std::expected<std::unique_ptr<Window>, std::string> Window::create(Session& session, ShowError show_error,
                                                                   ShowPageBox show_page_box) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = procedure;
  type.hInstance = instance;
  type.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconId));
  type.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  type.lpszClassName = kClassName;
  if (!RegisterClassExW(&type) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected(fill(m::kNoWindow, {{"error", platform::win32::error_text(GetLastError())}}));
  }

  std::unique_ptr<Window> window(new Window(session, std::move(show_error), std::move(show_page_box)));
  const WindowSettings& w = session.config().window;
  // A frame and a title bar with the close box; no border to drag and so no
  // maximize box unless the window may be resized.
  DWORD style = WS_CLIPCHILDREN;
  if (w.decorations) {
    style |= WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    if (w.minimizable) style |= WS_MINIMIZEBOX;
    if (w.resizable) style |= WS_THICKFRAME | (w.maximizable ? WS_MAXIMIZEBOX : 0);
  } else {
    style |= WS_POPUP;
  }
  window->style_ = style;
  const HWND hwnd = CreateWindowExW(0, kClassName, wide(w.title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, window.get());
  if (!hwnd) {
    return std::unexpected(fill(m::kNoWindow, {{"error", platform::win32::error_text(GetLastError())}}));
  }
  if (!w.closable) EnableMenuItem(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  window->place();
  return window;
}

Window::~Window() {
  if (hwnd_) DestroyWindow(hwnd_);
}

SIZE Window::frame_size(UINT dpi) const {
  const WindowSettings& w = session_.config().window;
  RECT frame{0, 0, static_cast<LONG>(std::lround(w.width * dpi / USER_DEFAULT_SCREEN_DPI)),
             static_cast<LONG>(std::lround(w.height * dpi / USER_DEFAULT_SCREEN_DPI))};
  AdjustWindowRectExForDpi(&frame, style_, FALSE, 0, dpi);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

// At the scale of the screen the system put the window on, centred on that
// screen's work area (its top left corner kept on it, should the screen be
// smaller than the window).
void Window::place() {
  const UINT dpi = GetDpiForWindow(hwnd_);
  const SIZE size = frame_size(dpi ? dpi : GetDpiForSystem());
  MONITORINFO screen{};
  screen.cbSize = sizeof screen;
  GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &screen);
  const RECT& work = screen.rcWork;
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  if (!session_.config().window.centered) flags |= SWP_NOMOVE;
  const LONG x = std::max(work.left, work.left + (work.right - work.left - size.cx) / 2);
  const LONG y = std::max(work.top, work.top + (work.bottom - work.top - size.cy) / 2);
  SetWindowPos(hwnd_, nullptr, x, y, size.cx, size.cy, flags);
}

void Window::show_view(ICoreWebView2Environment* environment) {
  if (!hwnd_ || closing_ || view_) return;
  view_ = WebView2View::create(environment, *this, session_);
  if (pending_url_ && view_) view_->load(*std::exchange(pending_url_, std::nullopt));
}

void Window::fail(std::string_view error) {
  if (failed_) return;
  failed_ = true;
  show_error_(hwnd_, error);
  session_.fail(error);
}

bool Window::page_dialog(std::string_view text, bool question) {
  return show_page_box_(hwnd_, session_.config().window.title, text, question);
}

void Window::post(Task task) {
  std::lock_guard lock(mutex_);
  if (!target_) return;  // the window is gone: the task is dropped
  tasks_.push_back(std::move(task));
  if (!woken_) woken_ = PostMessageW(target_, kRunTasks, 0, 0) != FALSE;
}

// The tasks queued when the message came; those they queue wait for the next
// one, behind whatever else came for the window meanwhile.
void Window::run_tasks() {
  std::size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    count = tasks_.size();
    woken_ = false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) break;  // the window went meanwhile
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
  // Tasks that found the window's message queue full.
  std::lock_guard lock(mutex_);
  if (target_ && !tasks_.empty() && !woken_) woken_ = PostMessageW(target_, kRunTasks, 0, 0) != FALSE;
}

void Window::load(const std::string& url) {
  if (view_) {
    view_->load(url);
  } else {
    pending_url_ = url;
  }
}

void Window::close() {
  closing_ = true;
  post([this] {
    if (hwnd_) DestroyWindow(hwnd_);
  });
}

std::expected<void, std::string> Window::run() {
  if (!hwnd_) return std::unexpected(std::string(m::kWindowGone));
  const WindowSettings& w = session_.config().window;
  // Closed before it ran (the runtime was missing, say): never shown.
  if (!closing_ && w.visible) {
    ShowWindow(hwnd_, w.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
    UpdateWindow(hwnd_);
    if (w.focus) SetForegroundWindow(hwnd_);
  }
  running_ = true;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  running_ = false;
  return {};
}

LRESULT CALLBACK Window::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* window = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    window->hwnd_ = hwnd;
    {
      std::lock_guard lock(window->mutex_);
      window->target_ = hwnd;
    }
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return window ? window->handle(hwnd, message, wparam, lparam) : DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT Window::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kRunTasks: run_tasks(); return 0;
    case WM_SIZE:
      if (view_) {
        view_->show(wparam != SIZE_MINIMIZED);
        if (wparam != SIZE_MINIMIZED) view_->resize();
      }
      return 0;
    case WM_MOVE:
      if (view_) view_->host_moved();
      break;
    case WM_SETFOCUS:
      if (view_) view_->focus();
      return 0;
    // Another scale (the window moved to another screen, or the screen's
    // scale changed): the client area keeps its size in logical pixels.
    case WM_GETDPISCALEDSIZE: {
      *reinterpret_cast<SIZE*>(lparam) = frame_size(LOWORD(wparam));
      return TRUE;
    }
    case WM_DPICHANGED: {
      const RECT& suggested = *reinterpret_cast<const RECT*>(lparam);
      const SIZE size = frame_size(LOWORD(wparam));
      SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    // The close box, Alt+F4, the system menu: the session decides.
    case WM_CLOSE: session_.on_close_requested(); return 0;
    case WM_DESTROY:
      view_.reset();
      if (running_) PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY: destroyed(); break;
    default: break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Window::destroyed() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    target_ = nullptr;
    dropped.swap(tasks_);
  }
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
  hwnd_ = nullptr;
  // `dropped` goes here, outside the lock: a task's captures may post.
}

}  // namespace corvanti::shell::win32
