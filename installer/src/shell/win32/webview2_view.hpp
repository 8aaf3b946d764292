// The page's view on Windows: a WebView2 controller in the window's client
// area, set up so that it shows the installer's own page and nothing else,
// and wired to the session's events.
//
// The page-side transport (transport_webview2.js) posts "N:" followed by the
// page key and the message, N being its number for the call; the answer goes
// back as "N:1:" and the answer's JSON text, or "N:0:" and the text the call
// is refused with.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/session.hpp"
#include "shell/win32/com.hpp"

namespace corvanti::shell::win32 {

// What the view needs of the window it lives in.
class ViewHost {
 public:
  virtual ~ViewHost() = default;
  virtual HWND hwnd() const = 0;
  // Runs the task on the window's thread, after what is queued there.
  virtual void post(Backend::Task task) = 0;
  // The view could not be made or cannot go on: the window says why and
  // closes.
  virtual void view_failed(std::string_view error) = 0;
  // A dialog the page opened (alert, confirm, ...), as the window's own
  // message box titled as the window: OK alone, or OK and Cancel for a
  // `question`. Answers whether the user chose OK.
  virtual bool page_dialog(std::string_view text, bool question) = 0;
};

// The number of a transported message and the rest of it; none when the
// text does not start with "N:" (N, up to 20 digits).
struct Transported {
  std::string_view number;
  std::string_view message;
};
std::optional<Transported> untransport(std::string_view text);

// The text of a web message as the view hands it over in JSON (a string
// literal), whole: a NUL or a lone surrogate inside it stays (the latter as
// U+FFFD). None when it is not a string.
std::optional<std::string> web_message_text(std::wstring_view json);

class WebView2View {
 public:
  // Starts making the view in the host's window from `environment`. Its
  // settings, scripts, filters and handlers are in place before it shows
  // anything: then it opens the session's start page (or the last address
  // `load` was given meanwhile).
  static std::unique_ptr<WebView2View> create(ICoreWebView2Environment* environment, ViewHost& host, Session& session);
  ~WebView2View();
  WebView2View(const WebView2View&) = delete;
  WebView2View& operator=(const WebView2View&) = delete;

  void load(const std::string& url);
  // Fills the host window's client area.
  void resize();
  void show(bool visible);
  void focus();
  // The host window moved: menus and tooltips of the view follow it.
  void host_moved();
  // Ends the view: no event of it reaches the session any more.
  void close();

 private:
  WebView2View(ICoreWebView2Environment* environment, ViewHost& host, Session& session);

  void start();
  HRESULT controller_created(HRESULT result, ICoreWebView2Controller* controller);
  std::expected<void, std::string> configure();
  std::expected<void, std::string> apply_settings();
  std::expected<void, std::string> add_handlers();
  template <class H>
  using Adder = HRESULT (STDMETHODCALLTYPE ICoreWebView2::*)(H*, EventRegistrationToken*);
  using Remover = HRESULT (STDMETHODCALLTYPE ICoreWebView2::*)(EventRegistrationToken);
  // Registers `on` for an event of the view, for as long as the view lives.
  template <class H, class F>
  std::expected<void, std::string> listen(const char* step, Adder<H> add, Remover remove, const IID& iid, F on);
  void script_added(HRESULT result);
  void fail(std::string_view error);

  HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_content(ICoreWebView2* sender);
  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  HRESULT on_script_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args);
  void answer(const std::string& number, std::uint64_t document, const Reply& reply);

  // Every handler holds this; it is cleared when the view ends, so that an
  // event or a completion that comes later finds no view.
  std::shared_ptr<WebView2View*> self_;
  ComPtr<ICoreWebView2Environment> environment_;
  ViewHost& host_;
  Session& session_;
  DWORD thread_;
  std::string page_origin_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  // Each registered handler's token and how it is removed.
  std::vector<std::pair<EventRegistrationToken, Remover>> tokens_;
  std::size_t scripts_left_ = 0;
  bool navigated_ = false, failed_ = false;
  std::optional<std::string> pending_url_;
  std::uint64_t document_ = 0;  // counts the documents the view committed
};

}  // namespace corvanti::shell::win32
