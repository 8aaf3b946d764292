// A stand-in for the WebView2 runtime's objects, as far as the window's view
// uses them: the environment, the controller, the view, its settings and the
// arguments of its events. The classes implement the SDK's own interfaces
// from WebView2.h, so the layout the view calls through is the real one.
// Every call is recorded; what the runtime does later (making the
// controller, taking a script) happens when the test says so, and the test
// raises the view's events. A method the view has no business calling
// answers E_NOTIMPL.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace corvanti::shell::win32::test {

// The optional interfaces the runtime offers: an older one lacks the later
// settings and controller versions.
struct RuntimeFeatures {
  int settings_version = 6;  // ICoreWebView2Settings up to ICoreWebView2Settings<N>
  bool controller4 = true;
};

// The answer the view gave to a resource request.
struct Served {
  bool answered = false;
  int status = 0;
  std::string reason;
  std::string headers;  // as the view passed them: "Name: value\r\n" lines
  std::string body;
};

// What the view did with a request for a new window.
struct NewWindowAnswer {
  BOOL handled = FALSE;
  bool new_window_set = false;  // put_NewWindow was called
  bool new_window_null = false;
};

// A message the view posted to the page, and the thread it posted it on.
struct Posted {
  std::string text;
  DWORD thread = 0;
};

// What the view did with a dialog the page opened, as far as it has.
struct DialogAnswer {
  bool accepted = false;
  std::string result;      // the text put as a prompt's answer
  bool deferred = false;   // the view took a deferral
  bool completed = false;  // ... and completed it
};

// Everything the view asked of the runtime.
struct Record {
  std::vector<std::string> calls;        // in order: "Navigate corvanti://app/index.html", ...
  std::map<std::string, BOOL> settings;  // "AreDevToolsEnabled" -> the value put last
  std::vector<std::string> scripts;      // added to run on each document
  std::vector<std::string> filters;      // "corvanti://app/* ALL"
  std::vector<std::string> navigations;
  std::vector<Posted> posted;
  std::vector<RECT> bounds;
  HWND parent = nullptr;  // the window the controller was asked for
  bool closed = false;
};

class FakeEnvironment;
class FakeWebView;

class WebView2Double {
 public:
  explicit WebView2Double(RuntimeFeatures features = {});
  ~WebView2Double();
  WebView2Double(const WebView2Double&) = delete;
  WebView2Double& operator=(const WebView2Double&) = delete;

  // What the view is made from, in the place of the runtime's environment.
  ICoreWebView2Environment* environment() const;
  const Record& record() const { return *record_; }

  // ---- What the runtime does later ----
  // Completes the request for a controller (none made: false).
  bool finish_controller(HRESULT result = S_OK);
  // Acknowledges the scripts added so far, in order.
  void finish_scripts(HRESULT result = S_OK);

  // ---- Events of the view ----
  Served request(const std::string& uri);
  // Whether the view cancelled the navigation.
  bool navigation_cancelled(const std::string& uri, bool frame = false);
  NewWindowAnswer new_window(const std::string& uri, bool user_initiated);
  COREWEBVIEW2_PERMISSION_STATE permission(COREWEBVIEW2_PERMISSION_KIND kind, const std::string& uri);
  // A message the page posted as a string, and the message in the JSON form
  // the runtime gives (a string literal, escapes as written).
  void message(const std::string& text, const std::string& source);
  void message_json(const std::wstring& json, const std::string& source);
  // A new document at `uri` starts loading.
  void content_loading(const std::string& uri);
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  // The page opens a dialog; the answer fills in as the view gives it.
  std::shared_ptr<const DialogAnswer> script_dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, const std::string& message,
                                                    const std::string& default_text = "");

  // The event handlers registered now.
  std::size_t handlers() const;

 private:
  std::shared_ptr<Record> record_;
  FakeEnvironment* environment_;
};

}  // namespace corvanti::shell::win32::test
