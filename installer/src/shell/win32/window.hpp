// The installer window on Windows: a Win32 frame window whose client area is
// a WebView2 view, as a backend of the session.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_table.hpp"
#include "shell/session.hpp"
#include "shell/win32/webview2_view.hpp"

namespace corvanti::shell::win32 {

// Tells the user why the installer cannot go on: a message box with the
// product's name as its title, owned by `owner` (none: a box of its own).
void show_error_box(HWND owner, std::string_view text);

// A dialog of the page: a message box owned by `owner`, titled `title`, with
// OK alone or, for a `question`, OK and Cancel. Answers whether OK was chosen.
bool show_page_box(HWND owner, std::string_view title, std::string_view text, bool question);

class Window final : public Backend, public ViewHost {
 public:
  using ShowError = std::function<void(HWND owner, std::string_view text)>;
  using ShowPageBox = std::function<bool(HWND owner, std::string_view title, std::string_view text, bool question)>;

  // The frame window, not shown yet: the window's settings of the session
  // give its title, its style and its client area in logical pixels, which
  // it keeps at every scale. It is centred on its screen's work area. Its
  // message boxes are shown through `show_error` and `show_page_box`.
  static std::expected<std::unique_ptr<Window>, std::string> create(Session& session,
                                                                    ShowError show_error = show_error_box,
                                                                    ShowPageBox show_page_box = win32::show_page_box);
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Makes the view in the client area, from the runtime's environment.
  void show_view(ICoreWebView2Environment* environment);
  // The window cannot go on: says why (the message box), then the session
  // ends it with status 1.
  void fail(std::string_view error);

  // ---- Backend ----
  void post(Task task) override;
  void load(const std::string& url) override;
  void close() override;
  std::expected<void, std::string> run() override;

  // ---- ViewHost ----
  HWND hwnd() const override { return hwnd_; }
  void view_failed(std::string_view error) override { fail(error); }
  bool page_dialog(std::string_view text, bool question) override;

 private:
  Window(Session& session, ShowError show_error, ShowPageBox show_page_box);

  // The window's size, frame included, that gives its client area at `dpi`.
  SIZE frame_size(UINT dpi) const;

  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void place();
  void run_tasks();
  void destroyed();

  Session& session_;
  ShowError show_error_;
  ShowPageBox show_page_box_;
  HWND hwnd_ = nullptr;
  DWORD style_ = 0;
  std::unique_ptr<WebView2View> view_;
  std::optional<std::string> pending_url_;  // asked for before the view existed
  bool running_ = false, closing_ = false, failed_ = false;

  // Tasks for the window's thread, from any thread. One posted message at a
  // time wakes the window for them; once the window is gone, nothing more is
  // queued and what was queued is dropped unrun.
  std::mutex mutex_;
  std::deque<Task> tasks_;
  HWND target_ = nullptr;  // the window while it takes tasks
  bool woken_ = false;     // a message to run them is on its way
};

// The installer window over the table: opens the session, finds and starts
// the WebView2 Runtime, and runs until the window closes. Answers the exit
// status; a failure before the page shows is a message box, the fatal line
// on standard error, and status 1.
int run_webview2_window(const CommandTable& table, ShellOptions options);

}  // namespace corvanti::shell::win32
