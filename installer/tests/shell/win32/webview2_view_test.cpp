// The Windows window and its WebView2 view, against the double of the SDK's
// objects (webview2_double.hpp): no WebView2 Runtime runs here. The window
// is a real Win32 window (under Wine and a virtual display), the session the
// real one, with the installer's page and command table; the test is the
// window's thread and runs its messages itself.
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "core/settings.hpp"
#include "shell/built_in.hpp"
#include "shell/session.hpp"
#include "shell/win32/webview2_view.hpp"
#include "shell/win32/window.hpp"
#include "support.hpp"
#include "webview2_double.hpp"

namespace corvanti::shell::win32 {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::DialogAnswer;
using test::NewWindowAnswer;
using test::RuntimeFeatures;
using test::Served;
using test::WebView2Double;

// As the installer's manifest asks: its own scale on every screen (Wine
// knows only the first form).
const bool kDpiAware = [] {
  return SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ||
         SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
}();

// Runs the thread's messages until `done` holds; false when it did not
// within the limit.
bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

// A window over the real session, with a double in the runtime's place.
class WebView2Window : public ::testing::Test {
 protected:
  explicit WebView2Window(RuntimeFeatures features = {}) : double_(features) {}

  void SetUp() override {
    SystemActions system{.open = [this](const std::string& target) -> std::expected<void, std::string> {
                           opened_.push_back(target);
                           return {};
                         },
                         .relaunch = [](const std::vector<std::string>&) -> std::expected<void, std::string> {
                           return std::unexpected("not in tests");
                         }};
    auto session =
        Session::open(table_, {.assets = page_assets(), .script = platform_object_script()}, {}, std::move(system));
    ASSERT_TRUE(session) << session.error();
    session_ = std::move(*session);
    auto window = Window::create(
        *session_,
        [this](HWND owner, std::string_view text) {
          boxes_.push_back({owner, std::string(text)});
        },
        [this](HWND owner, std::string_view title, std::string_view text, bool question) {
          page_boxes_.push_back({owner, std::string(title), std::string(text), question});
          return choose_ok_;
        });
    ASSERT_TRUE(window) << window.error();
    window_ = std::move(*window);
    hwnd_ = window_->hwnd();
    session_->attach(*window_);
  }

  // The view made, its scripts taken, and the start page committed.
  void open_page() {
    window_->show_view(double_.environment());
    ASSERT_TRUE(double_.finish_controller());
    double_.finish_scripts();
    ASSERT_EQ(double_.record().navigations, std::vector<std::string>{"corvanti://app/index.html"});
    double_.content_loading("corvanti://app/index.html");
  }

  // The page key, from the first script the view placed.
  std::string key() const {
    const std::string& script = double_.record().scripts.at(0);
    const auto start = script.find("value: '") + 8;
    return script.substr(start, script.find('\'', start) - start);
  }

  // Posts one message as the page's object would, numbered `n`.
  void send(int n, const json& message, bool keyed = true, const std::string& source = "corvanti://app/index.html") {
    double_.message(std::to_string(n) + ":" + (keyed ? key() : "") + message.dump(), source);
  }

  bool wait_for_posts(std::size_t count) {
    return pump_until([&] { return double_.record().posted.size() >= count; });
  }
  bool closed() const { return !IsWindow(hwnd_); }

  // Declared before the session, so that the session (and its workers,
  // which post to the window) ends first.
  std::unique_ptr<Window> window_;
  corvanti::test::FakeTools fake_;
  corvanti::test::RecordingLog log_;
  CommandTable table_ = build_command_table({.log = &log_});
  WebView2Double double_;
  std::unique_ptr<Session> session_;
  HWND hwnd_ = nullptr;
  std::vector<std::string> opened_;
  std::vector<std::pair<HWND, std::string>> boxes_;
  // The page's dialogs the window showed, and what the user chooses in them.
  struct PageBox {
    HWND owner;
    std::string title, text;
    bool question;
  };
  std::vector<PageBox> page_boxes_;
  bool choose_ok_ = true;
};

// ---- Set-up ------------------------------------------------------------------

TEST_F(WebView2Window, TheViewIsSetUpBeforeThePageOpens) {
  window_->show_view(double_.environment());
  EXPECT_EQ(double_.record().parent, hwnd_);
  ASSERT_TRUE(double_.finish_controller());
  const auto& record = double_.record();
  // Nothing is shown until the view has taken every script.
  EXPECT_TRUE(record.navigations.empty());
  EXPECT_EQ(record.scripts, session_->injected_scripts());
  double_.finish_scripts();
  EXPECT_EQ(record.navigations, std::vector<std::string>{session_->start_url()});

  const std::pair<const char*, BOOL> settings[] = {
      {"IsScriptEnabled", TRUE},
      {"IsWebMessageEnabled", TRUE},
      {"AreDefaultScriptDialogsEnabled", FALSE},
      {"AreDevToolsEnabled", FALSE},
      {"AreDefaultContextMenusEnabled", FALSE},
      {"IsStatusBarEnabled", FALSE},
      {"IsZoomControlEnabled", FALSE},
      {"IsBuiltInErrorPageEnabled", FALSE},
      {"AreHostObjectsAllowed", FALSE},
      {"AreBrowserAcceleratorKeysEnabled", FALSE},
      {"IsPasswordAutosaveEnabled", FALSE},
      {"IsGeneralAutofillEnabled", FALSE},
      {"IsPinchZoomEnabled", FALSE},
      {"IsSwipeNavigationEnabled", FALSE},
      {"AllowExternalDrop", FALSE},
  };
  for (const auto& [name, value] : settings) {
    const auto it = record.settings.find(name);
    ASSERT_NE(it, record.settings.end()) << name << " was never set";
    EXPECT_EQ(it->second, value) << name;
  }
  EXPECT_EQ(record.filters, (std::vector<std::string>{"corvanti://app/* ALL", "http://ipc.localhost/* ALL",
                                                      "https://ipc.localhost/* ALL"}));

  // Every setting, filter and handler is in place before the first navigation.
  const auto navigate = std::find(record.calls.begin(), record.calls.end(), "Navigate " + session_->start_url());
  ASSERT_NE(navigate, record.calls.end());
  for (auto it = navigate; it != record.calls.end(); ++it) {
    EXPECT_FALSE(it->starts_with("put_") || it->starts_with("add_") || it->starts_with("Add")) << *it;
  }
  for (const char* event : {"add_WebResourceRequested", "add_NavigationStarting", "add_FrameNavigationStarting",
                            "add_NewWindowRequested", "add_PermissionRequested", "add_WebMessageReceived",
                            "add_ContentLoading", "add_ProcessFailed", "add_ScriptDialogOpening"}) {
    EXPECT_NE(std::find(record.calls.begin(), navigate, event), navigate) << event;
  }
  // The view fills the client area.
  RECT client{};
  GetClientRect(hwnd_, &client);
  ASSERT_FALSE(record.bounds.empty());
  EXPECT_TRUE(EqualRect(&record.bounds.back(), &client));
  EXPECT_TRUE(boxes_.empty());
}

// An address given before the view was ready is the one it opens.
TEST_F(WebView2Window, AnAddressAskedForEarlyIsOpenedInsteadOfTheStartPage) {
  window_->load("corvanti://app/index.html#step-2");
  window_->show_view(double_.environment());
  double_.finish_controller();
  double_.finish_scripts();
  EXPECT_EQ(double_.record().navigations, std::vector<std::string>{"corvanti://app/index.html#step-2"});
}

class OlderRuntime : public WebView2Window {
 protected:
  OlderRuntime() : WebView2Window({.settings_version = 2, .controller4 = false}) {}
};

TEST_F(OlderRuntime, KeepsItsDefaultsWhereItLacksAnInterfaceAndStillOpensThePage) {
  open_page();
  const auto& settings = double_.record().settings;
  EXPECT_EQ(settings.at("AreDevToolsEnabled"), FALSE);
  for (const char* absent : {"AreBrowserAcceleratorKeysEnabled", "IsPasswordAutosaveEnabled", "IsPinchZoomEnabled",
                             "IsSwipeNavigationEnabled", "AllowExternalDrop"}) {
    EXPECT_EQ(settings.count(absent), 0u) << absent;
  }
  EXPECT_TRUE(boxes_.empty());
}

// ---- Resources ---------------------------------------------------------------

TEST_F(WebView2Window, OnlyThePagesOwnFilesAreServedAndOnlyTheDocumentCarriesThePolicy) {
  open_page();
  const std::string policy = page_policy(session_->config().csp, session_->config().connect_origins,
                                         std::span(&session_->options().script, 1));
  const auto index = decompress(*find_asset(page_assets(), "/index.html"));
  ASSERT_TRUE(index);
  const std::string document_headers =
      "Content-Type: text/html\r\nX-Content-Type-Options: nosniff\r\n"
      "Content-Security-Policy: " +
      policy + "\r\n";
  const std::string not_found_headers =
      "Content-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n";
  struct Case {
    std::string uri;
    int status;
    const char* reason;
    std::string headers;  // empty: not compared
  };
  const Case cases[] = {
      {"corvanti://app/index.html", 200, "OK", document_headers},
      {"corvanti://app/", 200, "OK", document_headers},
      {"corvanti://app/index.html?step=2", 200, "OK", document_headers},
      {"corvanti://app/styles.css", 200, "OK", "Content-Type: text/css\r\nX-Content-Type-Options: nosniff\r\n"},
      {"corvanti://app/missing.js", 404, "Not Found", not_found_headers},
      {"corvanti://app/../index.html", 404, "Not Found", not_found_headers},
      {"corvanti://app/%2e%2e/index.html", 404, "Not Found", not_found_headers},
      {"corvanti://app/%2E%2E/%2e%2e/index.html", 404, "Not Found", not_found_headers},
      {"corvanti://app//index.html", 404, "Not Found", not_found_headers},
      {"corvanti://app/index.html/", 404, "Not Found", not_found_headers},
      {"corvanti://application/index.html", 404, "Not Found", not_found_headers},
      // The bridge's origin of the policy: answered here, never sent on.
      {"http://ipc.localhost/", 404, "Not Found", not_found_headers},
      {"http://ipc.localhost/index.html", 404, "Not Found", not_found_headers},
      // Its secure form, which the policy's http source admits too.
      {"https://ipc.localhost/", 404, "Not Found", not_found_headers},
      {"https://ipc.localhost/probe", 404, "Not Found", not_found_headers},
  };
  for (const Case& c : cases) {
    const Served served = double_.request(c.uri);
    ASSERT_TRUE(served.answered) << c.uri;
    EXPECT_EQ(served.status, c.status) << c.uri;
    EXPECT_EQ(served.reason, c.reason) << c.uri;
    if (!c.headers.empty()) {
      EXPECT_EQ(served.headers, c.headers) << c.uri;
    }
    if (c.headers == document_headers) {
      EXPECT_EQ(served.body, *index) << c.uri;
    }
  }
}

// ---- Navigation, new windows, permissions ----------------------------------

TEST_F(WebView2Window, TheViewAndItsFramesShowOnlyThePagesOwnOrigin) {
  open_page();
  const std::pair<const char*, bool> cases[] = {
      {"corvanti://app/index.html", true},
      {"corvanti://app/index.html#done", true},
      {"corvanti://APP/index.html", true},
      {"https://corvanti.com/", false},
      {"http://ipc.localhost/", false},
      {"corvanti://app.evil.example/index.html", false},
      {"corvanti://evil@elsewhere/index.html", false},
      // A file dropped on the view.
      {"file:///C:/Users/user/Downloads/setup.exe", false},
      {"about:blank", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<p>hi</p>", false},
  };
  for (const bool frame : {false, true}) {
    for (const auto& [uri, allowed] : cases) {
      EXPECT_EQ(double_.navigation_cancelled(uri, frame), !allowed) << uri << (frame ? " (frame)" : "");
    }
  }
}

TEST_F(WebView2Window, NoSecondWindowOpensAndOnlyAUsersLinkToAnAllowedAddressGoesToTheSystem) {
  open_page();
  struct Case {
    const char* uri;
    bool user;
    bool opens;
  };
  const Case cases[] = {
      {"mailto:support@corvanti.com", true, true},
      {"tel:0123456789", true, true},
      {"http://localhost:4100", true, true},
      {"https://corvanti.com/docs", true, true},
      {"https://corvanti.com/docs", false, false},  // a script's window.open
      {"file:///C:/Windows/System32/calc.exe", true, false},
      {"javascript:alert(1)", true, false},
      {"C:\\Windows\\System32\\calc.exe", true, false},
      {"index.html", true, false},
      {"ftp://files.example/setup.exe", true, false},
  };
  for (const Case& c : cases) {
    opened_.clear();
    const NewWindowAnswer answer = double_.new_window(c.uri, c.user);
    EXPECT_EQ(answer.handled, TRUE) << c.uri;
    EXPECT_TRUE(answer.new_window_set && answer.new_window_null) << c.uri;
    EXPECT_EQ(opened_, c.opens ? std::vector<std::string>{c.uri} : std::vector<std::string>{}) << c.uri;
  }
}

TEST_F(WebView2Window, EveryPermissionIsDenied) {
  open_page();
  for (const auto kind :
       {COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION, COREWEBVIEW2_PERMISSION_KIND_MICROPHONE,
        COREWEBVIEW2_PERMISSION_KIND_CAMERA, COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION,
        COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ,
        COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS, COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE,
        COREWEBVIEW2_PERMISSION_KIND_LOCAL_FONTS, COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT}) {
    EXPECT_EQ(double_.permission(kind, "corvanti://app/index.html"), COREWEBVIEW2_PERMISSION_STATE_DENY) << kind;
  }
}

// ---- Messages ----------------------------------------------------------------

TEST_F(WebView2Window, CommandsAreAnsweredInOrderOnTheWindowsThread) {
  open_page();
  send(11, {{"op", "command"}, {"name", "check_os"}});
  send(12, {{"op", "command"}, {"name", "no_such_command"}});
  send(13, {{"op", "command"}, {"name", "get_docker_install_url"}});
  ASSERT_TRUE(wait_for_posts(3));
  const auto& posted = double_.record().posted;
  ASSERT_EQ(posted.size(), 3u);
  ASSERT_TRUE(posted[0].text.starts_with("11:1:")) << posted[0].text;
  EXPECT_EQ(json::parse(posted[0].text.substr(5))["name"], "Operating System");
  EXPECT_EQ(posted[1].text, "12:0:Command 'no_such_command' does not exist.");
  ASSERT_TRUE(posted[2].text.starts_with("13:1:")) << posted[2].text;
  EXPECT_EQ(json::parse(posted[2].text.substr(5)), settings::kDockerDesktopInstallerUrl);
  for (const auto& p : posted) EXPECT_EQ(p.thread, GetCurrentThreadId());
}

// Only the window's own document, holding the key, is answered as the page;
// a message is read whole; one without a call number has no way back.
TEST_F(WebView2Window, MessagesFromNoOneTheWindowVouchesForAreRefused) {
  open_page();
  const std::string not_allowed = "0:Operation 'command' is not allowed.";
  const json check = {{"op", "command"}, {"name", "get_docker_install_url"}};
  send(21, check, /*keyed=*/false);
  send(22, check, true, "https://corvanti.com/");
  send(23, check, true, "corvanti://app.evil.example/index.html");
  double_.message("24:" + key() + check.dump() + std::string(1, '\0') + "tail", "corvanti://app/index.html");
  double_.message(key() + check.dump(), "corvanti://app/index.html");
  double_.message("x1:" + key() + check.dump(), "corvanti://app/index.html");
  double_.message_json(L"{\"not\":\"a string\"}", "corvanti://app/index.html");
  send(25, check);
  ASSERT_TRUE(wait_for_posts(5));
  pump_until([] { return false; }, 1s);  // nothing more comes
  std::vector<std::string> texts;
  for (const auto& p : double_.record().posted) texts.push_back(p.text);
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], "21:" + not_allowed);
  EXPECT_EQ(texts[1], "22:" + not_allowed);
  EXPECT_EQ(texts[2], "23:" + not_allowed);
  EXPECT_EQ(texts[3], "24:0:The page sent a message the installer cannot read: it holds a NUL character");
  EXPECT_EQ(texts[4], "25:1:" + json(settings::kDockerDesktopInstallerUrl).dump());
}

// The command runs on the worker: the window's timer keeps firing meanwhile.
TEST_F(WebView2Window, TheWindowKeepsRunningWhileASlowCommandRuns) {
  fake_.rules(json::array({{{"program", "docker"},
                            {"args", {"pull", "corvanti/mcp:latest"}},
                            {"stdout", "pulled\n"},
                            {"delay_ms", 1500}}}));
  open_page();
  static std::atomic<int> ticks;
  ticks = 0;
  ASSERT_NE(SetTimer(hwnd_, 1, 20, [](HWND, UINT, UINT_PTR, DWORD) { ++ticks; }), 0u);
  send(31, {{"op", "command"}, {"name", "pull_corvanti_image"}});
  // The fake has started: the command is running.
  ASSERT_TRUE(pump_until([&] { return !fake_.calls().empty(); }));
  const int before = ticks;
  ASSERT_TRUE(wait_for_posts(1));
  KillTimer(hwnd_, 1);
  EXPECT_GE(ticks - before, 3);
  EXPECT_EQ(double_.record().posted[0].text, "31:1:[\"pulled\"]");
}

// An answer for a document that has since been replaced goes nowhere.
TEST_F(WebView2Window, AnswersForAReplacedDocumentAreDropped) {
  fake_.rules(json::array(
      {{{"program", "docker"}, {"args", {"pull", "corvanti/mcp:latest"}}, {"stdout", "pulled\n"}, {"delay_ms", 800}}}));
  open_page();
  send(41, {{"op", "command"}, {"name", "pull_corvanti_image"}});
  ASSERT_TRUE(pump_until([&] { return !fake_.calls().empty(); }));
  double_.content_loading("corvanti://app/index.html");
  // The worker runs in order: once this is answered, the pull was too.
  send(42, {{"op", "command"}, {"name", "get_docker_install_url"}});
  ASSERT_TRUE(wait_for_posts(1));
  ASSERT_EQ(double_.record().posted.size(), 1u);
  EXPECT_TRUE(double_.record().posted[0].text.starts_with("42:1:"));
}

// ---- Failures and the end -----------------------------------------------------

TEST_F(WebView2Window, AViewThatCannotBeMadeIsAMessageBoxAndStatusOne) {
  window_->show_view(double_.environment());
  double_.finish_controller(E_ACCESSDENIED);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].first, hwnd_);
  EXPECT_TRUE(boxes_[0].second.starts_with("could not create the web view in the window: ")) << boxes_[0].second;
  EXPECT_NE(boxes_[0].second.find("0x80070005"), std::string::npos) << boxes_[0].second;
  EXPECT_EQ(session_->run(), 1);
  EXPECT_TRUE(closed());
}

TEST_F(WebView2Window, AFailedScriptKeepsThePageFromOpening) {
  window_->show_view(double_.environment());
  double_.finish_controller();
  double_.finish_scripts(E_FAIL);
  EXPECT_TRUE(double_.record().navigations.empty());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(session_->run(), 1);
}

TEST_F(WebView2Window, OnlyTheBrowserProcessEndingEndsTheWindow) {
  open_page();
  double_.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  EXPECT_TRUE(boxes_.empty());
  double_.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].second, "the web view's browser process ended unexpectedly");
  EXPECT_EQ(session_->run(), 1);
}

// The page's own process ended or hangs: the page is loaded again, once;
// the next time the window says why it cannot go on and ends with status 1.
// Each pair of the page process's failure kinds, in both orders.
class LostPageProcess : public WebView2Window,
                        public ::testing::WithParamInterface<
                            std::pair<COREWEBVIEW2_PROCESS_FAILED_KIND, COREWEBVIEW2_PROCESS_FAILED_KIND>> {};

TEST_P(LostPageProcess, ThePageIsReloadedOnceThenTheWindowFails) {
  const auto [first, second] = GetParam();
  open_page();
  const auto reloads = [&] { return std::ranges::count(double_.record().calls, std::string("Reload")); };
  // Processes the runtime replaces by itself, and a frame's own: the page
  // goes on as it is.
  for (const auto kind :
       {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED,
        COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED}) {
    double_.process_failed(kind);
  }
  EXPECT_EQ(reloads(), 0);
  double_.process_failed(first);
  EXPECT_EQ(reloads(), 1);
  EXPECT_TRUE(boxes_.empty());
  // The page loaded again answers as before.
  double_.content_loading("corvanti://app/index.html");
  send(71, {{"op", "command"}, {"name", "get_docker_install_url"}});
  ASSERT_TRUE(wait_for_posts(1));
  EXPECT_TRUE(double_.record().posted[0].text.starts_with("71:1:"));

  double_.process_failed(second);
  EXPECT_EQ(reloads(), 1);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].first, hwnd_);
  EXPECT_EQ(boxes_[0].second,
            "the page stopped working again after it was reloaded (its web view process ended or stopped answering)");
  EXPECT_EQ(session_->run(), 1);
  EXPECT_TRUE(closed());
}

INSTANTIATE_TEST_SUITE_P(Kinds, LostPageProcess,
                         ::testing::Values(std::pair(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                                                     COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED),
                                           std::pair(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                                                     COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE),
                                           std::pair(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
                                                     COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED),
                                           std::pair(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
                                                     COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)));

// ---- The page's dialogs ----------------------------------------------------------

// Each of the page's dialogs is the window's own message box, owned by the
// window and titled as it, shown after the event has returned (the view
// holds a deferral meanwhile); OK accepts, Cancel does not.
TEST_F(WebView2Window, ThePagesDialogsAreTheWindowsMessageBoxes) {
  open_page();
  struct Case {
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind;
    const char* message;
    const char* default_text;
    bool ok;  // what the user chooses
    const char* shown;
    bool question;
    bool accepted;
    const char* result;  // a prompt's answer
  };
  const char* leave = "Leave this page? What it shows now will be lost.";
  const Case cases[] = {
      {COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT, "Installer says hello", "", true, "Installer says hello", false, true,
       ""},
      {COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM, "Go on?", "", true, "Go on?", true, true, ""},
      {COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM, "Really go on?", "", false, "Really go on?", true, false, ""},
      {COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT, "Your name?", "Ada", true, "Your name?", true, true, "Ada"},
      {COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT, "Your name?", "Ada", false, "Your name?", true, false, ""},
      {COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD, "", "", true, leave, true, true, ""},
      {COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD, "page text", "", false, leave, true, false, ""},
  };
  for (const Case& c : cases) {
    page_boxes_.clear();
    choose_ok_ = c.ok;
    const auto answer = double_.script_dialog(c.kind, c.message, c.default_text);
    EXPECT_TRUE(answer->deferred) << c.message;
    EXPECT_TRUE(page_boxes_.empty()) << c.message;
    ASSERT_TRUE(pump_until([&] { return answer->completed; })) << c.message;
    ASSERT_EQ(page_boxes_.size(), 1u) << c.message;
    EXPECT_EQ(page_boxes_[0].owner, hwnd_);
    EXPECT_EQ(page_boxes_[0].title, "Corvanti Installer");
    EXPECT_EQ(page_boxes_[0].text, c.shown);
    EXPECT_EQ(page_boxes_[0].question, c.question) << c.message;
    EXPECT_EQ(answer->accepted, c.accepted) << c.message;
    EXPECT_EQ(answer->result, c.result) << c.message;
  }
  EXPECT_TRUE(boxes_.empty());
}

// The window went before the box could show: none shows, and the page is
// let go unanswered.
TEST_F(WebView2Window, ADialogOfAWindowThatWentIsNotShown) {
  open_page();
  const auto answer = double_.script_dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM, "Go on?");
  DestroyWindow(hwnd_);
  pump_until([] { return false; }, 1s);
  EXPECT_TRUE(page_boxes_.empty());
  EXPECT_FALSE(answer->accepted);
}

// The close box asks the session, which closes the window: the view is
// closed, its handlers are gone and nothing of it reaches the session.
TEST_F(WebView2Window, ClosingTheWindowEndsTheViewAndTheRun) {
  open_page();
  ASSERT_GT(double_.handlers(), 0u);
  PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  EXPECT_EQ(session_->run(), 0);
  EXPECT_TRUE(closed());
  EXPECT_TRUE(double_.record().closed);
  EXPECT_EQ(double_.handlers(), 0u);
  send(51, {{"op", "command"}, {"name", "get_docker_install_url"}});
  EXPECT_FALSE(double_.request("corvanti://app/index.html").answered);
  EXPECT_TRUE(double_.record().posted.empty());
}

// The programs this process started that still run.
int running_children() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

// Closed while a pull of a minute runs: the run ends, and so does the pull's
// program.
TEST_F(WebView2Window, ClosingTheWindowDuringACommandEndsItsProgram) {
  fake_.rules(json::array({{{"program", "docker"}, {"args", {"pull", "corvanti/mcp:latest"}}, {"delay_ms", 60000}}}));
  open_page();
  send(61, {{"op", "command"}, {"name", "pull_corvanti_image"}});
  ASSERT_TRUE(pump_until([&] { return !fake_.calls().empty(); }));
  ASSERT_EQ(running_children(), 1);
  PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  EXPECT_EQ(session_->run(), 0);
  EXPECT_TRUE(closed());
  EXPECT_EQ(running_children(), 0);
  EXPECT_TRUE(double_.record().posted.empty());
}

// The window went while the runtime was still making the view: the view
// that comes later is closed at once.
TEST_F(WebView2Window, AViewThatComesAfterTheWindowWentIsClosed) {
  window_->show_view(double_.environment());
  DestroyWindow(hwnd_);
  ASSERT_TRUE(double_.finish_controller());
  EXPECT_TRUE(double_.record().closed);
  EXPECT_TRUE(double_.record().navigations.empty());
}

// ---- Tasks from other threads -------------------------------------------------

TEST_F(WebView2Window, TasksFromManyThreadsRunOnTheWindowsThreadInTheirOrder) {
  constexpr int kThreads = 4, kTasks = 6000;  // more than a thread's message queue holds
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> wrong_thread = 0;
  const DWORD self = GetCurrentThreadId();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i) {
        window_->post([&, t, i] {
          if (GetCurrentThreadId() != self) ++wrong_thread;
          seen[t].push_back(i);
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(pump_until([&] {
    std::size_t all = 0;
    for (const auto& s : seen) all += s.size();
    return all == kThreads * kTasks;
  }));
  EXPECT_EQ(wrong_thread, 0);
  for (const auto& s : seen) {
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
    EXPECT_EQ(s.size(), static_cast<std::size_t>(kTasks));
  }
}

// Tasks queued when the window goes, and tasks posted after, never run and
// hold on to nothing.
TEST_F(WebView2Window, TasksAreDroppedOnceTheWindowIsGone) {
  const auto held = std::make_shared<int>(0);
  int ran = 0;
  for (int i = 0; i < 3; ++i) window_->post([held, &ran] { ++ran; });
  DestroyWindow(hwnd_);
  std::thread late([&] { window_->post([held, &ran] { ++ran; }); });
  late.join();
  pump_until([] { return false; }, 1s);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(held.use_count(), 1);
}

// ---- The frame -----------------------------------------------------------------

// The client area is the configured size in logical pixels at the scale the
// system gives (the test runs at 96 and at 144 dots per inch, as
// CORVANTI_TEST_DPI says); the frame has a title bar, a close box and a
// minimize box, and no border to resize it by.
TEST_F(WebView2Window, TheWindowIsCentredAtItsLogicalSizeAndCannotBeResized) {
  const UINT dpi = GetDpiForWindow(hwnd_);
  if (const char* expected = std::getenv("CORVANTI_TEST_DPI")) {
    ASSERT_EQ(dpi, static_cast<UINT>(std::atoi(expected)));
  }
  struct Seen {
    RECT client{}, frame{};
    bool visible = false, foreground = false;
    wchar_t title[64] = {};
  } seen;
  window_->post([&] {
    GetClientRect(hwnd_, &seen.client);
    GetWindowRect(hwnd_, &seen.frame);
    seen.visible = IsWindowVisible(hwnd_);
    seen.foreground = GetForegroundWindow() == hwnd_;
    GetWindowTextW(hwnd_, seen.title, 64);
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(session_->run(), 0);

  EXPECT_EQ(seen.client.right - seen.client.left, MulDiv(700, dpi, 96));
  EXPECT_EQ(seen.client.bottom - seen.client.top, MulDiv(550, dpi, 96));
  EXPECT_TRUE(seen.visible);
  EXPECT_TRUE(seen.foreground);
  EXPECT_STREQ(seen.title, L"Corvanti Installer");
  MONITORINFO screen{};
  screen.cbSize = sizeof screen;
  GetMonitorInfoW(MonitorFromRect(&seen.frame, MONITOR_DEFAULTTOPRIMARY), &screen);
  EXPECT_LE(std::abs((seen.frame.left - screen.rcWork.left) - (screen.rcWork.right - seen.frame.right)), 1);
  EXPECT_LE(std::abs((seen.frame.top - screen.rcWork.top) - (screen.rcWork.bottom - seen.frame.bottom)), 1);
}

TEST_F(WebView2Window, TheFrameHasNoSizingBorderAndNoMaximizeBox) {
  const LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
  EXPECT_TRUE(style & WS_CAPTION);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  // Dragging an edge finds no border.
  RECT frame{};
  GetWindowRect(hwnd_, &frame);
  const LRESULT hit = SendMessageW(hwnd_, WM_NCHITTEST, 0, MAKELPARAM(frame.right - 1, (frame.top + frame.bottom) / 2));
  EXPECT_NE(hit, HTRIGHT);
}

// Moved to a screen of another scale, the window keeps its client area in
// logical pixels: it asks for the frame that holds it at the new scale.
TEST_F(WebView2Window, AnotherScaleKeepsTheClientAreaInLogicalPixels) {
  open_page();
  const UINT dpi = GetDpiForWindow(hwnd_) == 144 ? 96 : 144;
  RECT client{0, 0, MulDiv(700, dpi, 96), MulDiv(550, dpi, 96)};
  AdjustWindowRectExForDpi(&client, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE, 0, dpi);
  const SIZE expected{client.right - client.left, client.bottom - client.top};

  SIZE asked{};
  EXPECT_TRUE(SendMessageW(hwnd_, WM_GETDPISCALEDSIZE, dpi, reinterpret_cast<LPARAM>(&asked)));
  EXPECT_EQ(asked.cx, expected.cx);
  EXPECT_EQ(asked.cy, expected.cy);

  // The suggestion keeps the old size scaled, which is not the same.
  RECT suggested{40, 30, 40 + expected.cx + 7, 30 + expected.cy + 9};
  SendMessageW(hwnd_, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
  RECT frame{};
  GetWindowRect(hwnd_, &frame);
  EXPECT_EQ(frame.left, 40);
  EXPECT_EQ(frame.top, 30);
  EXPECT_EQ(frame.right - frame.left, expected.cx);
  EXPECT_EQ(frame.bottom - frame.top, expected.cy);
  // The view followed the client area.
  RECT now{};
  GetClientRect(hwnd_, &now);
  EXPECT_TRUE(EqualRect(&double_.record().bounds.back(), &now));
}

// ---- The transport's framing ----------------------------------------------------

TEST(WebView2Transport, FramingAndTheJsonFormOfAMessage) {
  const auto t = untransport("12:keyed message:with colons");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->number, "12");
  EXPECT_EQ(t->message, "keyed message:with colons");
  for (const char* bad : {"", ":x", "12", "a1:x", "-1:x", "123456789012345678901:x"}) {
    EXPECT_FALSE(untransport(bad)) << bad;
  }
  const std::pair<std::wstring, std::optional<std::string>> cases[] = {
      {LR"("plain")", "plain"},
      {LR"("q\"b\\s\/n\nt\tu\u00e9\u20ac")", "q\"b\\s/n\nt\tu\xc3\xa9\xe2\x82\xac"},
      {LR"("nul\u0000after")", std::string("nul\0after", 9)},
      {LR"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {LR"("lone\ud800")", "lone\xef\xbf\xbd"},
      {LR"({"a":1})", std::nullopt},
      {LR"("\x")", std::nullopt},
      {LR"("\u12")", std::nullopt},
      {LR"("unterminated\")", std::nullopt},
      {L"\"", std::nullopt},
  };
  for (const auto& [json_text, text] : cases) {
    EXPECT_EQ(web_message_text(json_text), text) << std::string(json_text.begin(), json_text.end());
  }
}

}  // namespace
}  // namespace corvanti::shell::win32
