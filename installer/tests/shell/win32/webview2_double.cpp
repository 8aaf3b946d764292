/*
 * Plays the browser runtime behind the WebView2 COM interfaces, so that a test can drive a view
 * with no browser process. The code under test takes the environment from WebView2Double, asks it
 * for a controller and registers handlers, while the calls it makes are written to one Record
 * shared by the objects. Asynchronous answers wait until the test asks for them: finish_controller
 * delivers the controller, finish_scripts the added scripts. After that the test raises events;
 * the handlers run inside the call, and their decisions are read back from the arguments object.
 * Until a controller exists there is no view, and raising an event does nothing and gives a
 * default answer.
 */
#include "webview2_double.hpp"

#include <objbase.h>
#include <unknwn.h>

#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/win32/win32.hpp"
#include "shell/win32/com.hpp"

namespace corvanti::shell::win32::test {

namespace {

using platform::win32::narrow;
using platform::win32::wide;

// A method the view has no business calling.
#define NOT_USED(name, ...) \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

// A text handed out as the runtime does: allocated with CoTaskMemAlloc.
HRESULT hand_out(const std::wstring& text, LPWSTR* out) {
  // Checked before anything is allocated, so a caller without an out pointer costs no memory.
  if (!out) return E_POINTER;
  // Room for the terminating NUL as well: a text of 2 characters takes 3 * sizeof(wchar_t), which
  // is 6 bytes on Windows. An empty text still gives a valid one-character buffer, not null.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  // Copies by length and not up to the first NUL, so embedded NULs reach the buffer. The receiver
  // owns the buffer and frees it with CoTaskMemFree.
  std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
  return S_OK;
}

HRESULT hand_out(const std::string& text, LPWSTR* out) { return hand_out(wide(text), out); }

// An object of the double, answering as `I` to the IIDs it is given (the
// interface and those it derives from).
template <class I>
class Unknown : public ComObject<I> {
 protected:
  // The list fixes for the object's lifetime which interfaces it admits to. A class can thus
  // implement a late interface version and still pass for an older runtime.
  explicit Unknown(std::vector<IID> ids) : ids_(std::move(ids)) {}

 private:
  // One pointer serves for the whole list, because the interfaces given derive from one another in
  // a single line and share the start of their vtable. An ID outside the list gives null, even if
  // the class implements its methods.
  void* find(REFIID riid) override {
    for (const IID& id : ids_) {
      if (IsEqualIID(riid, id)) return static_cast<I*>(this);
    }
    return nullptr;
  }

  std::vector<IID> ids_;
};

// Makes one with its first reference held by the answer.
template <class T, class... A>
ComPtr<T> make(A&&... args) {
  // The new object already counts one reference, so the pointer adopts it; adding another would
  // leave the object alive after its last user let go.
  return ComPtr<T>::adopt(new T(std::forward<A>(args)...));
}

// The handlers registered for one event.
template <class H>
class Event {
 public:
  // The counter is raised before use, so the first token is 1 and 0 is not handed out. It belongs
  // to the view and is shared by its events: a token from one event matches nothing in another.
  // The reference kept here holds the handler alive until it is removed.
  HRESULT add(H* handler, EventRegistrationToken* token, std::int64_t& next) {
    if (!handler || !token) return E_POINTER;
    token->value = ++next;
    handlers_.emplace_back(token->value, ComPtr<H>(handler));
    return S_OK;
  }
  // A token that is unknown or already removed changes nothing and still gets S_OK.
  HRESULT remove(EventRegistrationToken token) {
    std::erase_if(handlers_, [&](const auto& h) { return h.first == token.value; });
    return S_OK;
  }
  // Calls the handlers one after another in order of registration, on the caller's thread. When it
  // returns they have run, which is why the test's methods can read the arguments straight
  // afterwards. What a handler returns is ignored.
  template <class Sender, class Args>
  void raise(Sender* sender, Args* args) {
    // The copy holds its own references too: a handler removed during the round stays alive and is
    // still called in it, while one added during the round waits for the next.
    const auto now = handlers_;  // a handler may remove itself
    for (const auto& h : now) h.second->Invoke(sender, args);
  }
  std::size_t size() const { return handlers_.size(); }

 private:
  // Pairs of token and handler, in order of registration.
  std::vector<std::pair<std::int64_t, ComPtr<H>>> handlers_;
};

// ---- Settings ----------------------------------------------------------------

// A switch of the settings: put records it, get answers it (the runtime's
// default until then).
#define SWITCH(Name, initial)                                      \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {     \
    if (!value) return E_POINTER;                                  \
    const auto it = record_->settings.find(#Name);                 \
    *value = it == record_->settings.end() ? initial : it->second; \
    return S_OK;                                                   \
  }                                                                \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {      \
    record_->settings[#Name] = value;                              \
    record_->calls.push_back("put_" #Name);                        \
    return S_OK;                                                   \
  }

// Turns a settings version into the interfaces such a runtime knows. Version 3 gives Settings,
// Settings2 and Settings3; 0 or less gives an empty list; anything above 6 gives the same six as
// 6.
std::vector<IID> settings_ids(int version) {
  // The order carries meaning: the entry at index i is what version i + 1 adds.
  const IID* all[] = {&IID_ICoreWebView2Settings,  &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
                      &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6};
  std::vector<IID> ids;
  for (int i = 0; i < version && i < 6; ++i) ids.push_back(*all[i]);
  return ids;
}

// Implements the newest settings interface whatever the version; the ID list alone decides how far
// a caller gets by asking for a later one. Values live in the shared record under the switch's
// name, and reading a default adds no entry there, so a test can tell a switch that was put from
// one left alone. Password autosave is the one switch here that starts as FALSE.
class FakeSettings final : public Unknown<ICoreWebView2Settings6> {
 public:
  FakeSettings(std::shared_ptr<Record> record, int version)
      : Unknown(settings_ids(version)), record_(std::move(record)) {}

  // ICoreWebView2Settings
  SWITCH(IsScriptEnabled, TRUE)
  SWITCH(IsWebMessageEnabled, TRUE)
  SWITCH(AreDefaultScriptDialogsEnabled, TRUE)
  SWITCH(IsStatusBarEnabled, TRUE)
  SWITCH(AreDevToolsEnabled, TRUE)
  SWITCH(AreDefaultContextMenusEnabled, TRUE)
  SWITCH(AreHostObjectsAllowed, TRUE)
  SWITCH(IsZoomControlEnabled, TRUE)
  SWITCH(IsBuiltInErrorPageEnabled, TRUE)
  // ICoreWebView2Settings2
  NOT_USED(get_UserAgent, LPWSTR*)
  NOT_USED(put_UserAgent, LPCWSTR)
  // ICoreWebView2Settings3
  SWITCH(AreBrowserAcceleratorKeysEnabled, TRUE)
  // ICoreWebView2Settings4
  SWITCH(IsPasswordAutosaveEnabled, FALSE)
  SWITCH(IsGeneralAutofillEnabled, TRUE)
  // ICoreWebView2Settings5
  SWITCH(IsPinchZoomEnabled, TRUE)
  // ICoreWebView2Settings6
  SWITCH(IsSwipeNavigationEnabled, TRUE)

 private:
  std::shared_ptr<Record> record_;
};

#undef SWITCH

// ---- Event arguments ---------------------------------------------------------

class FakeRequest final : public Unknown<ICoreWebView2WebResourceRequest> {
 public:
  // The request of a resource event, which knows its URI and nothing else; the method, content and
  // headers answer E_NOTIMPL.
  explicit FakeRequest(std::string uri) : Unknown({IID_ICoreWebView2WebResourceRequest}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
  NOT_USED(put_Uri, LPCWSTR)
  NOT_USED(get_Method, LPWSTR*)
  NOT_USED(put_Method, LPCWSTR)
  NOT_USED(get_Content, IStream**)
  NOT_USED(put_Content, IStream*)
  NOT_USED(get_Headers, ICoreWebView2HttpRequestHeaders**)

 private:
  std::string uri_;
};

// A response as the environment makes it.
class FakeResponse final : public Unknown<ICoreWebView2WebResourceResponse> {
 public:
  // The content may be null, for a response without a body. Otherwise the response holds a
  // reference, so the stream outlives the caller's own pointer.
  FakeResponse(IStream* content, int status, std::wstring reason, std::wstring headers)
      : Unknown({IID_ICoreWebView2WebResourceResponse}),
        content_(content),
        status_(status),
        reason_(std::move(reason)),
        headers_(std::move(headers)) {}

  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    *content = content_.get();
    // The receiver of a COM out pointer releases it, so it needs a reference of its own; with no
    // content it gets null and S_OK.
    if (*content) (*content)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = ComPtr<IStream>(content);
    return S_OK;
  }
  NOT_USED(get_Headers, ICoreWebView2HttpResponseHeaders**)
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return hand_out(reason_, reason); }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    reason_ = reason;
    return S_OK;
  }

  // Flattens the response into plain values for the test, with texts turned from wide to narrow.
  // Without a stream the body stays empty.
  Served served() const {
    Served s{true, status_, narrow(reason_), narrow(headers_), {}};
    if (!content_) return s;
    // Whoever filled the stream may have left its position at the end, and an earlier call of this
    // method does so as well. Without going back to the start the body would come out empty.
    content_->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    char buffer[4096];
    // Read may report success at the end of the stream, so it is the count of 0 that ends the
    // loop. A body of 5000 bytes comes as 4096, then 904, then 0. Appending by count keeps NUL
    // bytes, as in an image.
    ULONG read = 0;
    while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &read)) && read > 0) s.body.append(buffer, read);
    return s;
  }

 private:
  ComPtr<IStream> content_;
  int status_;
  std::wstring reason_, headers_;
};

// Carries a resource request to the handlers and their response back. The request is made with the
// arguments and is there throughout; the response stays null until a handler puts one, and then
// served() gives a default Served.
class ResourceArgs final : public Unknown<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::string uri)
      : Unknown({IID_ICoreWebView2WebResourceRequestedEventArgs}), request_(make<FakeRequest>(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    *request = request_.get();
    // The caller gets a reference of its own to release; the arguments keep theirs.
    request_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    *response = response_.get();
    if (*response) (*response)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // Holds the response beyond the handler's own pointer, so it can be read after the event. A
    // later put replaces it, and putting null takes it back.
    response_ = ComPtr<ICoreWebView2WebResourceResponse>(response);
    return S_OK;
  }
  NOT_USED(GetDeferral, ICoreWebView2Deferral**)
  NOT_USED(get_ResourceContext, COREWEBVIEW2_WEB_RESOURCE_CONTEXT*)

  // Only responses the environment made can be read back.
  Served served() const { return response_ ? static_cast<FakeResponse*>(response_.get())->served() : Served{}; }

 private:
  ComPtr<ICoreWebView2WebResourceRequest> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
};

// Offers a navigation to the handlers, who may cancel it. The flag starts as FALSE, so a
// navigation nobody objects to counts as allowed; the double reads it directly once the handlers
// have run.
class NavigationArgs final : public Unknown<ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::string uri)
      : Unknown({IID_ICoreWebView2NavigationStartingEventArgs}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
  // Fixed: navigations raised here pass as started by the user.
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = TRUE;
    return S_OK;
  }
  NOT_USED(get_IsRedirected, BOOL*)
  NOT_USED(get_RequestHeaders, ICoreWebView2HttpRequestHeaders**)
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  NOT_USED(get_NavigationId, UINT64*)
  BOOL cancel_ = FALSE;

 private:
  std::string uri_;
};

// Asks the handlers what to do with a new window and gathers their decision in one
// NewWindowAnswer. Deferrals are not implemented here, so the decision has to be made while the
// event is being raised.
class NewWindowArgs final : public Unknown<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::string uri, bool user)
      : Unknown({IID_ICoreWebView2NewWindowRequestedEventArgs}), uri_(std::move(uri)), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    // Two flags, because putting null is a decision of its own: a test can tell
    // put_NewWindow(nullptr) from no call at all. The window is only compared with null, and no
    // reference to it is kept.
    answer_.new_window_set = true;
    answer_.new_window_null = window == nullptr;
    return S_OK;
  }
  NOT_USED(get_NewWindow, ICoreWebView2**)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    answer_.handled = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = answer_.handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = user_ ? TRUE : FALSE;
    return S_OK;
  }
  NOT_USED(GetDeferral, ICoreWebView2Deferral**)
  NOT_USED(get_WindowFeatures, ICoreWebView2WindowFeatures**)
  NewWindowAnswer answer_;

 private:
  std::string uri_;
  bool user_;
};

// Asks the handlers about one permission. The state starts as DEFAULT and keeps that value if no
// handler decides; with several handlers the last put counts.
class PermissionArgs final : public Unknown<ICoreWebView2PermissionRequestedEventArgs> {
 public:
  PermissionArgs(COREWEBVIEW2_PERMISSION_KIND kind, std::string uri)
      : Unknown({IID_ICoreWebView2PermissionRequestedEventArgs}), kind_(kind), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    state_ = state;
    return S_OK;
  }
  NOT_USED(GetDeferral, ICoreWebView2Deferral**)
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;

 private:
  COREWEBVIEW2_PERMISSION_KIND kind_;
  std::string uri_;
};

// Holds a message in its JSON form, and derives the string form from it when asked. That way a
// message that is not a string can be sent too, and shows the same difference between the two
// getters as the runtime.
class MessageArgs final : public Unknown<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring json, std::string source)
      : Unknown({IID_ICoreWebView2WebMessageReceivedEventArgs}), json_(std::move(json)), source_(std::move(source)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return hand_out(source_, source); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override { return hand_out(json_, json); }
  // As the runtime: the string up to its first NUL (the escapes of this
  // double's own JSON are the few it writes).
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    // A JSON string has at least its two quotes, so "" passes and gives an empty text. A message
    // such as {"a":1} or 42 does not begin with a quote and has no string form.
    if (json_.size() < 2 || json_.front() != L'"') return E_INVALIDARG;
    std::wstring plain;
    // Runs from after the opening quote to before the closing one: for "ab", four characters long,
    // i takes the values 1 and 2.
    for (std::size_t i = 1; i + 1 < json_.size(); ++i) {
      if (json_[i] == L'\\') {
        const wchar_t c = json_[++i];
        if (c == L'u') {
          plain += static_cast<wchar_t>(std::stoi(std::wstring(json_.substr(i + 1, 4)), nullptr, 16));
          i += 4;
        } else {
          // Letters n, t and r name control characters; another escaped character stands for
          // itself, which covers \" and \\.
          plain += c == L'n' ? L'\n' : c == L't' ? L'\t' : c == L'r' ? L'\r' : c;
        }
      } else {
        plain += json_[i];
      }
    }
    return hand_out(std::wstring(plain.c_str()), text);
  }

 private:
  std::wstring json_;
  std::string source_;
};

// Content arguments with fixed answers: not an error page, and navigation number 1 whichever page
// is loading.
class ContentArgs final : public Unknown<ICoreWebView2ContentLoadingEventArgs> {
 public:
  ContentArgs() : Unknown({IID_ICoreWebView2ContentLoadingEventArgs}) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error) override {
    *error = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = 1;
    return S_OK;
  }
};

class ProcessFailedArgs final : public Unknown<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Unknown({IID_ICoreWebView2ProcessFailedEventArgs}), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Lets a dialog be finished after its event has returned. It shares the answer with the dialog's
// arguments, so the completion is seen by the test even when those arguments are gone.
class Deferral final : public Unknown<ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::shared_ptr<DialogAnswer> answer)
      : Unknown({IID_ICoreWebView2Deferral}), answer_(std::move(answer)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    answer_->completed = true;
    return S_OK;
  }

 private:
  std::shared_ptr<DialogAnswer> answer_;
};

// Presents a script dialog and writes the decisions into a shared DialogAnswer instead of its own
// fields. A handler may take a deferral and decide later, when the raising call has long returned;
// the test holds the same answer and sees it change.
class ScriptDialogArgs final : public Unknown<ICoreWebView2ScriptDialogOpeningEventArgs> {
 public:
  ScriptDialogArgs(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, std::string message, std::string default_text,
                   std::shared_ptr<DialogAnswer> answer)
      : Unknown({IID_ICoreWebView2ScriptDialogOpeningEventArgs}),
        kind_(kind),
        message_(std::move(message)),
        default_text_(std::move(default_text)),
        answer_(std::move(answer)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    // A fixed page, independent of the source set by content_loading.
    return hand_out(std::string("corvanti://app/index.html"), uri);
  }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* message) override { return hand_out(message_, message); }
  HRESULT STDMETHODCALLTYPE Accept() override {
    answer_->accepted = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultText(LPWSTR* text) override { return hand_out(default_text_, text); }
  // Gives back what put_ResultText stored, not the default text of the dialog.
  HRESULT STDMETHODCALLTYPE get_ResultText(LPWSTR* text) override { return hand_out(answer_->result, text); }
  HRESULT STDMETHODCALLTYPE put_ResultText(LPCWSTR text) override {
    answer_->result = narrow(text);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    if (!deferral) return E_POINTER;
    // Noted as soon as the deferral is taken; completed follows when Complete is called on it. The
    // two flags together show whether a dialog is still waiting. The new deferral's first
    // reference goes to the caller.
    answer_->deferred = true;
    *deferral = new Deferral(answer_);
    return S_OK;
  }

 private:
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind_;
  std::string message_, default_text_;
  std::shared_ptr<DialogAnswer> answer_;
};

// The JSON form of a string, as the runtime writes it.
std::wstring json_string(std::wstring_view text) {
  std::wstring json = L"\"";
  for (const wchar_t c : text) {
    // A bare quote would end the string early and a bare backslash would begin an escape, so both
    // get a backslash in front: a"b becomes "a\"b".
    if (c == L'"' || c == L'\\') {
      json += L'\\';
      json += c;
    } else if (c < 0x20) {
      wchar_t escape[8];
      swprintf(escape, 8, L"\\u%04x", static_cast<unsigned>(c));
      json += escape;
    } else {
      json += c;
    }
  }
  return json + L"\"";
}

}  // namespace

// ---- The view ----------------------------------------------------------------

#define EVENT(Name, Handler)                                                                       \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override { \
    record_->calls.push_back("add_" #Name);                                                        \
    return Name.add(handler, token, next_token_);                                                  \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                 \
    record_->calls.push_back("remove_" #Name);                                                     \
    return Name.remove(token);                                                                     \
  }                                                                                                \
  Event<Handler> Name;

// The view as the code under test sees it. Calls are recorded and have no effect of their own: a
// navigation loads nothing and raises nothing. Each EVENT line adds the pair of add_ and remove_
// methods, both of which note the call, and a public Event of the same name for WebView2Double to
// raise.
class FakeWebView final : public Unknown<ICoreWebView2> {
 public:
  // The settings are made from the member record_, since the parameter has been moved from by
  // then. This needs record_ declared before settings_, as members are initialised in order of
  // declaration.
  FakeWebView(std::shared_ptr<Record> record, int settings_version)
      : Unknown({IID_ICoreWebView2}),
        record_(std::move(record)),
        settings_(make<FakeSettings>(record_, settings_version)) {}

  // Hands out the same settings object each time, with a new reference for the caller.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    *settings = settings_.get();
    settings_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return hand_out(source_, uri); }
  // Keeps the target in the record but leaves the source as it is; the test moves the page on
  // itself through content_loading.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    record_->navigations.push_back(narrow(uri));
    record_->calls.push_back("Navigate " + narrow(uri));
    return S_OK;
  }
  NOT_USED(NavigateToString, LPCWSTR)
  EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  NOT_USED(add_SourceChanged, ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*)
  NOT_USED(remove_SourceChanged, EventRegistrationToken)
  NOT_USED(add_HistoryChanged, ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*)
  NOT_USED(remove_HistoryChanged, EventRegistrationToken)
  NOT_USED(add_NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*)
  NOT_USED(remove_NavigationCompleted, EventRegistrationToken)
  EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  NOT_USED(add_FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*)
  NOT_USED(remove_FrameNavigationCompleted, EventRegistrationToken)
  EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    record_->scripts.push_back(narrow(script));
    record_->calls.push_back("AddScriptToExecuteOnDocumentCreated");
    // Kept until finish_scripts, as the runtime answers later and not inside this call. A null
    // handler is kept too and passed over then.
    pending_scripts_.emplace_back(done);
    return S_OK;
  }
  NOT_USED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  NOT_USED(ExecuteScript, LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*)
  NOT_USED(CapturePreview, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
           ICoreWebView2CapturePreviewCompletedHandler*)
  HRESULT STDMETHODCALLTYPE Reload() override {
    record_->calls.push_back("Reload");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    // The payload goes into the list of calls, while posted holds string messages alone.
    record_->calls.push_back("PostWebMessageAsJson " + narrow(json));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    // Stores the calling thread's ID with the text, so a test can check on which thread a message
    // was posted.
    record_->posted.push_back({narrow(text), GetCurrentThreadId()});
    record_->calls.push_back("PostWebMessageAsString");
    return S_OK;
  }
  EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
  NOT_USED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
  NOT_USED(get_BrowserProcessId, UINT32*)
  NOT_USED(get_CanGoBack, BOOL*)
  NOT_USED(get_CanGoForward, BOOL*)
  NOT_USED(GoBack)
  NOT_USED(GoForward)
  NOT_USED(GetDevToolsProtocolEventReceiver, LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**)
  NOT_USED(Stop)
  EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
  NOT_USED(add_DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler*, EventRegistrationToken*)
  NOT_USED(remove_DocumentTitleChanged, EventRegistrationToken)
  NOT_USED(get_DocumentTitle, LPWSTR*)
  NOT_USED(AddHostObjectToScript, LPCWSTR, VARIANT*)
  NOT_USED(RemoveHostObjectFromScript, LPCWSTR)
  NOT_USED(OpenDevToolsWindow)
  NOT_USED(add_ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
           EventRegistrationToken*)
  NOT_USED(remove_ContainsFullScreenElementChanged, EventRegistrationToken)
  NOT_USED(get_ContainsFullScreenElement, BOOL*)
  EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                          const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    std::string filter = narrow(uri);
    filter += ' ';
    filter += context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ? std::string("ALL") : std::to_string(context);
    record_->filters.push_back(filter);
    record_->calls.push_back("AddWebResourceRequestedFilter " + filter);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR uri,
                                                             const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    // Noted as a call; the filters list keeps what was added.
    record_->calls.push_back("RemoveWebResourceRequestedFilter " + narrow(uri));
    return S_OK;
  }
  NOT_USED(add_WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler*, EventRegistrationToken*)
  NOT_USED(remove_WindowCloseRequested, EventRegistrationToken)

  void finish_scripts(HRESULT result) {
    // Taken out of the member before the handlers run, so a script added from within a handler
    // waits for the next finish_scripts. It also keeps the loop clear of a vector that grows under
    // it. The clear() gives the moved-from vector a definite state.
    auto pending = std::move(pending_scripts_);
    pending_scripts_.clear();
    for (auto& done : pending) {
      // Success comes with a script ID, the same for every script; failure comes with none.
      if (done) done->Invoke(result, SUCCEEDED(result) ? L"script" : nullptr);
    }
  }
  // Adds up the handlers still registered, so a test can check that a view took back what it
  // added. An event added with EVENT has to be added to this sum as well, or its handlers go
  // uncounted.
  std::size_t handlers() const {
    return NavigationStarting.size() + ContentLoading.size() + FrameNavigationStarting.size() +
           PermissionRequested.size() + ProcessFailed.size() + WebMessageReceived.size() + NewWindowRequested.size() +
           WebResourceRequested.size() + ScriptDialogOpening.size();
  }
  // The page's URI for get_Source, empty until content_loading sets it.
  std::string source_;

 private:
  std::shared_ptr<Record> record_;
  ComPtr<ICoreWebView2Settings> settings_;
  std::vector<ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>> pending_scripts_;
  // Shared by the events of this view, which keeps tokens distinct across them.
  std::int64_t next_token_ = 0;
};

#undef EVENT

// ---- The controller ----------------------------------------------------------

class FakeController final : public Unknown<ICoreWebView2Controller4> {
 public:
  // Without the controller4 feature the object answers to the first controller interface alone, as
  // an older runtime would, although the later methods are implemented. The view is made along
  // with the controller and uses the settings version of the same features.
  FakeController(std::shared_ptr<Record> record, const RuntimeFeatures& features)
      : Unknown(features.controller4 ? std::vector<IID>{IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2,
                                                        IID_ICoreWebView2Controller3, IID_ICoreWebView2Controller4}
                                     : std::vector<IID>{IID_ICoreWebView2Controller}),
        record_(std::move(record)),
        webview_(make<FakeWebView>(record_, features.settings_version)) {}

  // Borrowed: no reference is added, so the pointer is good as long as the controller holds its
  // view.
  FakeWebView* webview() const { return webview_.get(); }

  // ICoreWebView2Controller
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    *visible = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    visible_ = visible;
    record_->calls.push_back(visible ? "put_IsVisible TRUE" : "put_IsVisible FALSE");
    return S_OK;
  }
  // The bounds put last, or an empty rectangle if none were put. The record keeps the whole
  // history, so a test can follow a series of resizes.
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    *bounds = record_->bounds.empty() ? RECT{} : record_->bounds.back();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    record_->bounds.push_back(bounds);
    record_->calls.push_back("put_Bounds");
    return S_OK;
  }
  NOT_USED(get_ZoomFactor, double*)
  NOT_USED(put_ZoomFactor, double)
  NOT_USED(add_ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler*, EventRegistrationToken*)
  NOT_USED(remove_ZoomFactorChanged, EventRegistrationToken)
  NOT_USED(SetBoundsAndZoomFactor, RECT, double)
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    record_->calls.push_back("MoveFocus");
    return S_OK;
  }
  NOT_USED(add_MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler*, EventRegistrationToken*)
  NOT_USED(remove_MoveFocusRequested, EventRegistrationToken)
  NOT_USED(add_GotFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
  NOT_USED(remove_GotFocus, EventRegistrationToken)
  NOT_USED(add_LostFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
  NOT_USED(remove_LostFocus, EventRegistrationToken)
  NOT_USED(add_AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*)
  NOT_USED(remove_AcceleratorKeyPressed, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    *parent = record_->parent;
    return S_OK;
  }
  NOT_USED(put_ParentWindow, HWND)
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    record_->calls.push_back("NotifyParentWindowPositionChanged");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // Noted without tearing anything down: the view and its handlers stay, so handlers() can still
    // show after a close what was left registered.
    record_->closed = true;
    record_->calls.push_back("Close");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
    *webview = webview_.get();
    webview_->AddRef();
    return S_OK;
  }
  // ICoreWebView2Controller2
  NOT_USED(get_DefaultBackgroundColor, COREWEBVIEW2_COLOR*)
  NOT_USED(put_DefaultBackgroundColor, COREWEBVIEW2_COLOR)
  // ICoreWebView2Controller3
  NOT_USED(get_RasterizationScale, double*)
  NOT_USED(put_RasterizationScale, double)
  NOT_USED(get_ShouldDetectMonitorScaleChanges, BOOL*)
  NOT_USED(put_ShouldDetectMonitorScaleChanges, BOOL)
  NOT_USED(add_RasterizationScaleChanged, ICoreWebView2RasterizationScaleChangedEventHandler*, EventRegistrationToken*)
  NOT_USED(remove_RasterizationScaleChanged, EventRegistrationToken)
  NOT_USED(get_BoundsMode, COREWEBVIEW2_BOUNDS_MODE*)
  NOT_USED(put_BoundsMode, COREWEBVIEW2_BOUNDS_MODE)
  // ICoreWebView2Controller4
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* allow) override {
    // Kept in the same map as the switches of FakeSettings, under its own name, and TRUE until
    // put.
    const auto it = record_->settings.find("AllowExternalDrop");
    *allow = it == record_->settings.end() ? TRUE : it->second;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) override {
    record_->settings["AllowExternalDrop"] = allow;
    record_->calls.push_back("put_AllowExternalDrop");
    return S_OK;
  }

 private:
  std::shared_ptr<Record> record_;
  ComPtr<FakeWebView> webview_;
  BOOL visible_ = TRUE;
};

// ---- The environment ---------------------------------------------------------

class FakeEnvironment final : public Unknown<ICoreWebView2Environment> {
 public:
  // The features are kept until the controller is made, as they shape both it and the settings.
  FakeEnvironment(std::shared_ptr<Record> record, RuntimeFeatures features)
      : Unknown({IID_ICoreWebView2Environment}), record_(std::move(record)), features_(features) {}

  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    // Without a handler there would be nobody to give the controller to, so the call is refused
    // before it leaves a trace in the record.
    if (!done) return E_POINTER;
    record_->parent = parent;
    record_->calls.push_back("CreateCoreWebView2Controller");
    // S_OK means the request was taken, not that a controller exists; the handler waits here for
    // finish_controller. One request can wait at a time, and a later one takes the place of the
    // one before.
    pending_controller_ = ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(done);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    // The reason and headers may be null and become empty texts, since a std::wstring cannot be
    // built from a null pointer. The response's first reference goes to the caller.
    if (!response) return E_POINTER;
    *response = new FakeResponse(content, status, reason ? reason : L"", headers ? headers : L"");
    return S_OK;
  }
  NOT_USED(get_BrowserVersionString, LPWSTR*)
  NOT_USED(add_NewBrowserVersionAvailable, ICoreWebView2NewBrowserVersionAvailableEventHandler*,
           EventRegistrationToken*)
  NOT_USED(remove_NewBrowserVersionAvailable, EventRegistrationToken)

  bool finish_controller(HRESULT result) {
    // Taken out of the member first, so that one request is answered once and a handler can ask
    // for another controller from inside its call. The local pointer keeps the handler alive
    // meanwhile. False tells the test that no request was waiting.
    const auto done = std::move(pending_controller_);
    if (!done) return false;
    // A failed creation reaches the handler with the error and no controller, and makes no view
    // here. It still returns true, since a request was answered.
    if (FAILED(result)) {
      done->Invoke(result, nullptr);
      return true;
    }
    // Stored before the handler is called, so the view is already there for the test's methods if
    // they are used from inside it. The environment keeps its own reference, whatever the handler
    // does with the pointer.
    controller_ = make<FakeController>(record_, features_);
    done->Invoke(S_OK, controller_.get());
    return true;
  }
  // Null until a controller has been made. The methods of WebView2Double check for this before
  // raising anything.
  FakeWebView* webview() const { return controller_ ? controller_->webview() : nullptr; }

 private:
  std::shared_ptr<Record> record_;
  RuntimeFeatures features_;
  ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> pending_controller_;
  ComPtr<FakeController> controller_;
};

#undef NOT_USED

// ---- The test's side ---------------------------------------------------------

WebView2Double::WebView2Double(RuntimeFeatures features)
    : record_(std::make_shared<Record>()), environment_(new FakeEnvironment(record_, features)) {}

// Gives up the double's own reference. If the code under test still holds the environment, that
// lives on, and with it the record it shares.
WebView2Double::~WebView2Double() { environment_->Release(); }

// Borrowed: no reference is added, so a caller that keeps it beyond the double's life needs its
// own.
ICoreWebView2Environment* WebView2Double::environment() const { return environment_; }

bool WebView2Double::finish_controller(HRESULT result) { return environment_->finish_controller(result); }

void WebView2Double::finish_scripts(HRESULT result) {
  // Without a view no script can have been added, so there is nothing to answer.
  if (FakeWebView* view = environment_->webview()) view->finish_scripts(result);
}

// Plays one resource request and gives the response the handlers put. The filters are not
// consulted, so the event is raised for a URI that matches none; whether the right filter was
// added is seen in the record.
Served WebView2Double::request(const std::string& uri) {
  FakeWebView* view = environment_->webview();
  if (!view) return {};
  const auto args = make<ResourceArgs>(uri);
  view->WebResourceRequested.raise(static_cast<ICoreWebView2*>(view), args.get());
  return args->served();
}

// True if a handler cancelled the navigation. Without a view it is false, the same as for a
// navigation let through, so a test should have made the controller first.
bool WebView2Double::navigation_cancelled(const std::string& uri, bool frame) {
  FakeWebView* view = environment_->webview();
  if (!view) return false;
  const auto args = make<NavigationArgs>(uri);
  (frame ? view->FrameNavigationStarting : view->NavigationStarting)
      .raise(static_cast<ICoreWebView2*>(view), args.get());
  // BOOL is an integer type, so a value other than 0 counts as cancelled, not just TRUE.
  return args->cancel_ != FALSE;
}

NewWindowAnswer WebView2Double::new_window(const std::string& uri, bool user_initiated) {
  FakeWebView* view = environment_->webview();
  if (!view) return {};
  const auto args = make<NewWindowArgs>(uri, user_initiated);
  view->NewWindowRequested.raise(static_cast<ICoreWebView2*>(view), args.get());
  // A copy of the decisions as they stand when the handlers have returned.
  return args->answer_;
}

COREWEBVIEW2_PERMISSION_STATE WebView2Double::permission(COREWEBVIEW2_PERMISSION_KIND kind, const std::string& uri) {
  FakeWebView* view = environment_->webview();
  if (!view) return COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  const auto args = make<PermissionArgs>(kind, uri);
  view->PermissionRequested.raise(static_cast<ICoreWebView2*>(view), args.get());
  // DEFAULT can mean that no handler decided, that one chose it, or that there was no view to ask.
  return args->state_;
}

void WebView2Double::message(const std::string& text, const std::string& source) {
  // Sends text as a page posting a string would: it is quoted and escaped first, so
  // get_WebMessageAsJson gives "hi" with its quotes and TryGetWebMessageAsString gives hi without
  // them.
  message_json(json_string(wide(text)), source);
}

// Takes the JSON as it is, without checking it, for messages that are not strings, such as
// {"a":1}.
void WebView2Double::message_json(const std::wstring& json, const std::string& source) {
  FakeWebView* view = environment_->webview();
  if (!view) return;
  const auto args = make<MessageArgs>(json, source);
  view->WebMessageReceived.raise(static_cast<ICoreWebView2*>(view), args.get());
}

void WebView2Double::content_loading(const std::string& uri) {
  FakeWebView* view = environment_->webview();
  if (!view) return;
  // Set before the event is raised, so a handler that asks the view for its source gets the page
  // now loading.
  view->source_ = uri;
  const auto args = make<ContentArgs>();
  view->ContentLoading.raise(static_cast<ICoreWebView2*>(view), args.get());
}

// Reports a failed process to the handlers. The double itself goes on as before, and further
// events can be raised after it.
void WebView2Double::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  FakeWebView* view = environment_->webview();
  if (!view) return;
  const auto args = make<ProcessFailedArgs>(kind);
  view->ProcessFailed.raise(static_cast<ICoreWebView2*>(view), args.get());
}

std::shared_ptr<const DialogAnswer> WebView2Double::script_dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind,
                                                                  const std::string& message,
                                                                  const std::string& default_text) {
  // Made before the view is looked up, so the result is not null even without one; its fields then
  // keep their initial values.
  auto answer = std::make_shared<DialogAnswer>();
  FakeWebView* view = environment_->webview();
  if (!view) return answer;
  const auto args = make<ScriptDialogArgs>(kind, message, default_text, answer);
  view->ScriptDialogOpening.raise(static_cast<ICoreWebView2*>(view), args.get());
  // The shared object and not a copy: when a handler took a deferral, the decision and its
  // completion show up here later. It is const for the test, as the handlers do the writing.
  return answer;
}

std::size_t WebView2Double::handlers() const {
  const FakeWebView* view = environment_->webview();
  // 0 without a view, since handlers are registered on the view and there are none before it
  // exists.
  return view ? view->handlers() : 0;
}

}  // namespace corvanti::shell::win32::test
