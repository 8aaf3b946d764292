#include "shell/win32/webview2_view.hpp"

#include <shlwapi.h>

#include <algorithm>
#include <utility>

#include "core/format.hpp"
#include "shell/permissions.hpp"
#include "shell/shell_texts.hpp"
#include "shell/win32/runtime.hpp"
#include "shell/win32/window_texts.hpp"

namespace corvanti::shell::win32 {

namespace {

namespace m = msg::win32_window;
using platform::win32::narrow;
using platform::win32::wide;

std::string setup_failed(std::string_view step, HRESULT result) {
  return fill(m::kViewSetup, {{"step", step}, {"error", hresult_text(result)}});
}

// A switch of the settings, as the view is to have it.
template <class I>
struct Switch {
  const char* name;
  HRESULT (STDMETHODCALLTYPE I::*put)(BOOL);
  BOOL value;
};

// Scripts run and talk to the window; nothing else of the browser is left
// to the page's user: no developer tools, no browser menus, status bar,
// zoom, error pages or shortcuts (reload, print, find, devtools), no saved
// passwords or form data, no swipe back or forward.
constexpr Switch<ICoreWebView2Settings> kSettings[] = {
    {"put_IsScriptEnabled", &ICoreWebView2Settings::put_IsScriptEnabled, TRUE},
    {"put_IsWebMessageEnabled", &ICoreWebView2Settings::put_IsWebMessageEnabled, TRUE},
    // The page's dialogs are the window's own message boxes (on_script_dialog).
    {"put_AreDefaultScriptDialogsEnabled", &ICoreWebView2Settings::put_AreDefaultScriptDialogsEnabled, FALSE},
    {"put_AreDevToolsEnabled", &ICoreWebView2Settings::put_AreDevToolsEnabled, FALSE},
    {"put_AreDefaultContextMenusEnabled", &ICoreWebView2Settings::put_AreDefaultContextMenusEnabled, FALSE},
    {"put_IsStatusBarEnabled", &ICoreWebView2Settings::put_IsStatusBarEnabled, FALSE},
    {"put_IsZoomControlEnabled", &ICoreWebView2Settings::put_IsZoomControlEnabled, FALSE},
    {"put_IsBuiltInErrorPageEnabled", &ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled, FALSE},
    {"put_AreHostObjectsAllowed", &ICoreWebView2Settings::put_AreHostObjectsAllowed, FALSE},
};
// The browser's own keys (find, print, reload, zoom) go; the editing keys
// stay, whatever this says: Ctrl+C copies what the page lets a user select
// (the error area and the logs). The window handles no key itself.
constexpr Switch<ICoreWebView2Settings3> kSettings3[] = {
    {"put_AreBrowserAcceleratorKeysEnabled", &ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled, FALSE},
};
constexpr Switch<ICoreWebView2Settings4> kSettings4[] = {
    {"put_IsPasswordAutosaveEnabled", &ICoreWebView2Settings4::put_IsPasswordAutosaveEnabled, FALSE},
    {"put_IsGeneralAutofillEnabled", &ICoreWebView2Settings4::put_IsGeneralAutofillEnabled, FALSE},
};
constexpr Switch<ICoreWebView2Settings5> kSettings5[] = {
    {"put_IsPinchZoomEnabled", &ICoreWebView2Settings5::put_IsPinchZoomEnabled, FALSE},
};
constexpr Switch<ICoreWebView2Settings6> kSettings6[] = {
    {"put_IsSwipeNavigationEnabled", &ICoreWebView2Settings6::put_IsSwipeNavigationEnabled, FALSE},
};

// Sets the switches of the interface `I` (by `iid`) when the runtime has it;
// an older runtime keeps its defaults there.
template <class I, std::size_t N>
std::expected<void, std::string> set_switches(const ComPtr<ICoreWebView2Settings>& settings, const IID& iid,
                                              std::string_view interface_name, const Switch<I> (&switches)[N]) {
  const ComPtr<I> target = settings.as<I>(iid);
  if (!target) return {};
  for (const Switch<I>& s : switches) {
    if (const HRESULT hr = (target.get()->*s.put)(s.value); FAILED(hr)) {
      return std::unexpected(setup_failed(std::string(interface_name) + "::" + s.name, hr));
    }
  }
  return {};
}

// The reason phrase of a status the session answers with.
const wchar_t* reason_phrase(int status) {
  switch (status) {
    case 200: return L"OK";
    case 403: return L"Forbidden";
    case 404: return L"Not Found";
    default: return L"Error";
  }
}

// Reads four hexadecimal digits.
std::optional<char16_t> hex4(std::wstring_view digits) {
  if (digits.size() < 4) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const wchar_t c = digits[i];
    value <<= 4;
    if (c >= L'0' && c <= L'9') {
      value |= c - L'0';
    } else if (c >= L'a' && c <= L'f') {
      value |= c - L'a' + 10;
    } else if (c >= L'A' && c <= L'F') {
      value |= c - L'A' + 10;
    } else {
      return std::nullopt;
    }
  }
  return static_cast<char16_t>(value);
}

}  // namespace

std::optional<Transported> untransport(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon > 20) return std::nullopt;
  const std::string_view number = text.substr(0, colon);
  if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return Transported{number, text.substr(colon + 1)};
}

// The JSON form keeps what the string form would cut short: the view hands a
// string over as a NUL-terminated text, so a NUL inside it would end it.
std::optional<std::string> web_message_text(std::wstring_view json) {
  if (json.size() < 2 || json.front() != L'"' || json.back() != L'"') return std::nullopt;
  std::wstring text;
  text.reserve(json.size());
  for (std::size_t i = 1; i + 1 < json.size(); ++i) {
    const wchar_t c = json[i];
    if (c != L'\\') {
      text += c;
      continue;
    }
    if (++i + 1 >= json.size()) return std::nullopt;
    switch (json[i]) {
      case L'"':
      case L'\\':
      case L'/': text += json[i]; break;
      case L'b': text += L'\b'; break;
      case L'f': text += L'\f'; break;
      case L'n': text += L'\n'; break;
      case L'r': text += L'\r'; break;
      case L't': text += L'\t'; break;
      case L'u': {
        const auto unit = hex4(json.substr(i + 1, std::min<std::size_t>(4, json.size() - 1 - (i + 1))));
        if (!unit) return std::nullopt;
        text += static_cast<wchar_t>(*unit);
        i += 4;
        break;
      }
      default: return std::nullopt;
    }
  }
  return narrow(text);
}

WebView2View::WebView2View(ICoreWebView2Environment* environment, ViewHost& host, Session& session)
    : self_(std::make_shared<WebView2View*>(this)),
      environment_(environment),
      host_(host),
      session_(session),
      thread_(GetCurrentThreadId()),
      page_origin_(session.config().page_origin()) {}

std::unique_ptr<WebView2View> WebView2View::create(ICoreWebView2Environment* environment, ViewHost& host,
                                                   Session& session) {
  std::unique_ptr<WebView2View> view(new WebView2View(environment, host, session));
  view->start();
  return view;
}

WebView2View::~WebView2View() { close(); }

void WebView2View::start() {
  auto done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [self = self_](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        if (WebView2View* view = *self) return view->controller_created(result, controller);
        // The window went while the view was being made.
        if (controller) controller->Close();
        return S_OK;
      });
  if (const HRESULT hr = environment_->CreateCoreWebView2Controller(host_.hwnd(), done.get()); FAILED(hr)) {
    fail(fill(m::kNoView, {{"error", hresult_text(hr)}}));
  }
}

HRESULT WebView2View::controller_created(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || !controller) {
    fail(fill(m::kNoView, {{"error", hresult_text(FAILED(result) ? result : E_POINTER)}}));
    return S_OK;
  }
  controller_ = ComPtr<ICoreWebView2Controller>(controller);
  if (auto configured = configure(); !configured) fail(configured.error());
  return S_OK;
}

std::expected<void, std::string> WebView2View::configure() {
  if (const HRESULT hr = controller_->get_CoreWebView2(webview_.put()); FAILED(hr) || !webview_) {
    return std::unexpected(setup_failed("ICoreWebView2Controller::get_CoreWebView2", FAILED(hr) ? hr : E_POINTER));
  }
  if (auto applied = apply_settings(); !applied) return applied;
  // A file dropped on the view would be opened in it.
  if (const auto controller4 = controller_.as<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4)) {
    if (const HRESULT hr = controller4->put_AllowExternalDrop(FALSE); FAILED(hr)) {
      return std::unexpected(setup_failed("ICoreWebView2Controller4::put_AllowExternalDrop", hr));
    }
  }
  resize();
  // The window has the keyboard: the page takes it.
  if (GetFocus() == host_.hwnd()) focus();
  if (auto added = add_handlers(); !added) return added;
  // The page's own origin is answered from the asset table; the origins the
  // policy lets the page connect to yet nothing serves are answered too (not
  // found), so that no request to them ever leaves the machine.
  std::vector<std::string> answered = {page_origin_};
  answered.insert(answered.end(), Session::kUnansweredOrigins.begin(), Session::kUnansweredOrigins.end());
  for (const std::string& origin : answered) {
    const HRESULT hr =
        webview_->AddWebResourceRequestedFilter(wide(origin + "/*").c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(hr)) return std::unexpected(setup_failed("ICoreWebView2::AddWebResourceRequestedFilter", hr));
  }
  // The scripts go in before anything is shown; the page opens once the
  // view has taken every one of them.
  const std::vector<std::string> scripts = session_.injected_scripts();
  scripts_left_ = scripts.size();
  for (const std::string& script : scripts) {
    auto added = handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        [self = self_](HRESULT result, LPCWSTR) -> HRESULT {
          if (WebView2View* view = *self) view->script_added(result);
          return S_OK;
        });
    const HRESULT hr = webview_->AddScriptToExecuteOnDocumentCreated(wide(script).c_str(), added.get());
    if (FAILED(hr)) return std::unexpected(setup_failed("ICoreWebView2::AddScriptToExecuteOnDocumentCreated", hr));
  }
  if (scripts.empty()) script_added(S_OK);
  return {};
}

std::expected<void, std::string> WebView2View::apply_settings() {
  ComPtr<ICoreWebView2Settings> settings;
  if (const HRESULT hr = webview_->get_Settings(settings.put()); FAILED(hr) || !settings) {
    return std::unexpected(setup_failed("ICoreWebView2::get_Settings", FAILED(hr) ? hr : E_POINTER));
  }
  for (const auto& s : kSettings) {
    if (const HRESULT hr = (settings.get()->*s.put)(s.value); FAILED(hr)) {
      return std::unexpected(setup_failed(std::string("ICoreWebView2Settings::") + s.name, hr));
    }
  }
  if (auto set = set_switches(settings, IID_ICoreWebView2Settings3, "ICoreWebView2Settings3", kSettings3); !set) {
    return set;
  }
  if (auto set = set_switches(settings, IID_ICoreWebView2Settings4, "ICoreWebView2Settings4", kSettings4); !set) {
    return set;
  }
  if (auto set = set_switches(settings, IID_ICoreWebView2Settings5, "ICoreWebView2Settings5", kSettings5); !set) {
    return set;
  }
  return set_switches(settings, IID_ICoreWebView2Settings6, "ICoreWebView2Settings6", kSettings6);
}

template <class H, class F>
std::expected<void, std::string> WebView2View::listen(const char* step, Adder<H> add, Remover remove, const IID& iid,
                                                      F on) {
  auto h = handler<H>(iid, [self = self_, on](auto* sender, auto* args) -> HRESULT {
    WebView2View* view = *self;
    return view ? on(*view, sender, args) : S_OK;
  });
  EventRegistrationToken token{};
  if (const HRESULT hr = (webview_.get()->*add)(h.get(), &token); FAILED(hr)) {
    return std::unexpected(setup_failed(std::string("ICoreWebView2::") + step, hr));
  }
  tokens_.emplace_back(token, remove);
  return {};
}

std::expected<void, std::string> WebView2View::add_handlers() {
  using W = ICoreWebView2;
  const auto navigation = [](WebView2View& view, auto*, ICoreWebView2NavigationStartingEventArgs* args) {
    return view.on_navigation(args);
  };
  std::expected<void, std::string> added[] = {
      listen<ICoreWebView2WebResourceRequestedEventHandler>(
          "add_WebResourceRequested", &W::add_WebResourceRequested, &W::remove_WebResourceRequested,
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [](WebView2View& view, auto*, auto* args) { return view.on_resource(args); }),
      listen<ICoreWebView2NavigationStartingEventHandler>("add_NavigationStarting", &W::add_NavigationStarting,
                                                          &W::remove_NavigationStarting,
                                                          IID_ICoreWebView2NavigationStartingEventHandler, navigation),
      // A frame inside the page is held to the same rule.
      listen<ICoreWebView2NavigationStartingEventHandler>(
          "add_FrameNavigationStarting", &W::add_FrameNavigationStarting, &W::remove_FrameNavigationStarting,
          IID_ICoreWebView2NavigationStartingEventHandler, navigation),
      listen<ICoreWebView2NewWindowRequestedEventHandler>(
          "add_NewWindowRequested", &W::add_NewWindowRequested, &W::remove_NewWindowRequested,
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [](WebView2View& view, auto*, auto* args) { return view.on_new_window(args); }),
      listen<ICoreWebView2PermissionRequestedEventHandler>(
          "add_PermissionRequested", &W::add_PermissionRequested, &W::remove_PermissionRequested,
          IID_ICoreWebView2PermissionRequestedEventHandler,
          [](WebView2View&, auto*, auto* args) { return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY); }),
      listen<ICoreWebView2WebMessageReceivedEventHandler>(
          "add_WebMessageReceived", &W::add_WebMessageReceived, &W::remove_WebMessageReceived,
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [](WebView2View& view, auto*, auto* args) { return view.on_message(args); }),
      listen<ICoreWebView2ContentLoadingEventHandler>(
          "add_ContentLoading", &W::add_ContentLoading, &W::remove_ContentLoading,
          IID_ICoreWebView2ContentLoadingEventHandler,
          [](WebView2View& view, ICoreWebView2* sender, auto*) { return view.on_content(sender); }),
      listen<ICoreWebView2ProcessFailedEventHandler>(
          "add_ProcessFailed", &W::add_ProcessFailed, &W::remove_ProcessFailed,
          IID_ICoreWebView2ProcessFailedEventHandler,
          [](WebView2View& view, auto*, auto* args) { return view.on_process_failed(args); }),
      listen<ICoreWebView2ScriptDialogOpeningEventHandler>(
          "add_ScriptDialogOpening", &W::add_ScriptDialogOpening, &W::remove_ScriptDialogOpening,
          IID_ICoreWebView2ScriptDialogOpeningEventHandler,
          [](WebView2View& view, auto*, auto* args) { return view.on_script_dialog(args); }),
  };
  for (auto& result : added) {
    if (!result) return result;
  }
  return {};
}

void WebView2View::script_added(HRESULT result) {
  if (failed_ || navigated_) return;
  if (FAILED(result)) return fail(setup_failed("ICoreWebView2::AddScriptToExecuteOnDocumentCreated", result));
  if (scripts_left_ > 0) --scripts_left_;
  if (scripts_left_ > 0) return;
  navigated_ = true;
  const std::string url = pending_url_ ? *std::exchange(pending_url_, std::nullopt) : session_.start_url();
  if (const HRESULT hr = webview_->Navigate(wide(url).c_str()); FAILED(hr)) {
    fail(setup_failed("ICoreWebView2::Navigate", hr));
  }
}

void WebView2View::fail(std::string_view error) {
  if (failed_) return;
  failed_ = true;
  host_.view_failed(error);
}

void WebView2View::load(const std::string& url) {
  if (!navigated_) {
    pending_url_ = url;
    return;
  }
  if (webview_) webview_->Navigate(wide(url).c_str());
}

void WebView2View::resize() {
  if (!controller_) return;
  RECT bounds{};
  GetClientRect(host_.hwnd(), &bounds);
  controller_->put_Bounds(bounds);
}

void WebView2View::show(bool visible) {
  if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void WebView2View::focus() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView2View::host_moved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}

void WebView2View::close() {
  if (!*self_) return;
  *self_ = nullptr;
  if (webview_) {
    for (const auto& [token, remove] : tokens_) (webview_.get()->*remove)(token);
  }
  tokens_.clear();
  if (controller_) controller_->Close();
  webview_.reset();
  controller_.reset();
  environment_.reset();
}

HRESULT WebView2View::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  CoText uri;
  if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put()))) return S_OK;
  const Response response = session_.on_resource(uri.utf8());
  auto stream = ComPtr<IStream>::adopt(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()), static_cast<UINT>(response.body.size())));
  if (!stream) return E_OUTOFMEMORY;
  std::string headers;
  for (const auto& [name, value] : response.headers) headers += name + ": " + value + "\r\n";
  ComPtr<ICoreWebView2WebResourceResponse> answer;
  const HRESULT hr = environment_->CreateWebResourceResponse(
      stream.get(), response.status, reason_phrase(response.status), wide(headers).c_str(), answer.put());
  if (FAILED(hr) || !answer) return FAILED(hr) ? hr : E_POINTER;
  return args->put_Response(answer.get());
}

HRESULT WebView2View::on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
  CoText uri;
  const bool allowed = SUCCEEDED(args->get_Uri(uri.put())) && session_.on_navigation(uri.utf8());
  if (!allowed) args->put_Cancel(TRUE);
  return S_OK;
}

// No second window is ever made: the request is handled here and made into
// nothing, and a link's address goes to the session, which may open it
// with the system.
HRESULT WebView2View::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  args->put_Handled(TRUE);
  args->put_NewWindow(nullptr);
  CoText uri;
  BOOL user = FALSE;
  if (FAILED(args->get_Uri(uri.put()))) return S_OK;
  if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
  session_.on_new_window(uri.utf8(), user != FALSE);
  return S_OK;
}

HRESULT WebView2View::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoText json, source;
  if (FAILED(args->get_WebMessageAsJson(json.put()))) return S_OK;
  const std::optional<std::string> text = web_message_text(json.get());
  if (!text) return S_OK;
  // Without its number the message has no way back: nothing to answer.
  const auto transported = untransport(*text);
  if (!transported) return S_OK;
  const bool from_page = SUCCEEDED(args->get_Source(source.put())) && origin_of(source.utf8()) == page_origin_;
  session_.on_message(transported->message, from_page,
                      [self = self_, number = std::string(transported->number), document = document_](Reply reply) {
                        if (WebView2View* view = *self) view->answer(number, document, reply);
                      });
  return S_OK;
}

// Answers go to the document that asked: one that has since been replaced
// has no one waiting for them.
void WebView2View::answer(const std::string& number, std::uint64_t document, const Reply& reply) {
  if (GetCurrentThreadId() != thread_) {
    host_.post([self = self_, number, document, reply] {
      if (WebView2View* view = *self) view->answer(number, document, reply);
    });
    return;
  }
  if (document != document_ || !webview_) return;
  const std::string message = number + (reply.resolved ? ":1:" : ":0:") + reply.text;
  webview_->PostWebMessageAsString(wide(message).c_str());
}

HRESULT WebView2View::on_content(ICoreWebView2* sender) {
  CoText source;
  if (FAILED(sender->get_Source(source.put()))) return S_OK;
  ++document_;
  session_.on_page_committed(source.utf8());
  return S_OK;
}

HRESULT WebView2View::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: fail(m::kBrowserEnded); break;
    // The page's own process ended or hangs: the view stays blank or frozen,
    // and answers reach no one, until the page loads again.
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      if (!session_.on_page_process_lost()) {
        fail(msg::shell::kPageProcessFailed);
      } else if (const HRESULT hr = webview_->Reload(); FAILED(hr)) {
        fail(setup_failed("ICoreWebView2::Reload", hr));
      }
      break;
    // A frame's own process (the frame shows an error page, the page goes
    // on), or one the runtime starts again by itself (the GPU's, a utility).
    default: break;
  }
  return S_OK;
}

// The page waits for the answer meanwhile; the box is shown once this
// handler has returned, from the window's queue, as the runtime asks of a
// handler that holds the user up.
HRESULT WebView2View::on_script_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args) {
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
  CoText message, default_text;
  ComPtr<ICoreWebView2Deferral> deferral;
  // Not accepted: as if the user had cancelled.
  if (FAILED(args->get_Kind(&kind)) || FAILED(args->get_Message(message.put())) ||
      FAILED(args->get_DefaultText(default_text.put())) || FAILED(args->GetDeferral(deferral.put()))) {
    return S_OK;
  }
  // As the desktop dialogs on Linux: an alert is told, the rest asked. A
  // message box takes no text, so a prompt's OK answers its default text;
  // before the page is left, the question is the window's own.
  const bool question = kind != COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
  std::string text = kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD ? std::string(m::kLeavePage) : message.utf8();
  host_.post([self = self_, held = ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs>(args), deferral, question,
              text = std::move(text), answer = std::wstring(default_text.get()),
              prompt = kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT] {
    WebView2View* view = *self;
    if (view && view->host_.page_dialog(text, question)) {
      if (prompt) held->put_ResultText(answer.c_str());
      held->Accept();
    }
    deferral->Complete();
  });
  return S_OK;
}

}  // namespace corvanti::shell::win32
