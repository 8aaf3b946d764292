// The Windows window's start: the session, the WebView2 Runtime, the window.
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/format.hpp"
#include "core/settings.hpp"
#include "platform/platform.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/overrides.hpp"
#include "shell/win32/predecessor.hpp"
#include "shell/win32/runtime.hpp"
#include "shell/win32/user_data.hpp"
#include "shell/win32/window.hpp"
#include "shell/win32/window_texts.hpp"

namespace corvanti::shell::win32 {

namespace {

using namespace std::chrono_literals;

// How long a relaunched copy waits for the copy that started it; one that
// hangs longer is not waited for (the view may then fail to start, and says
// so).
constexpr auto kPredecessorLimit = 10s;

// The system's actions, the relaunch naming this process to the new copy.
SystemActions relaunching_actions() {
  SystemActions actions = SystemActions::real();
  actions.relaunch = [real = std::move(actions.relaunch)](const std::vector<std::string>& args) {
    std::vector<std::string> named = args;
    named.push_back(relaunched_from_argument());
    return real(named);
  };
  return actions;
}

// Before there is a window: the message box on its own, and the fatal line.
int fail_alone(std::string_view error) {
  show_error_box(nullptr, error);
  return fatal(error);
}

// Finds the runtime and asks it for an environment; the view is made when
// it comes. A failure is a message box over the window, which then closes.
// `alive` is cleared when the window goes, so that an environment that comes
// later finds no window.
void start_runtime(Window& window, const std::string& scheme, const std::shared_ptr<Window*>& alive) {
  const auto runtime = find_runtime();
  if (!runtime) return window.fail(runtime.error());
  const auto data = user_data_folder(settings::kIdentifier);
  if (!data) return window.fail(data.error());
  auto done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [alive](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        Window* window = *alive;
        if (!window) return S_OK;
        if (FAILED(result) || !environment) {
          window->fail(
              fill(msg::webview2::kStartFailed, {{"error", hresult_text(FAILED(result) ? result : E_POINTER)}}));
        } else {
          window->show_view(environment);
        }
        return S_OK;
      });
  if (auto created = create_environment(*runtime, *data, scheme, done.get()); !created) window.fail(created.error());
}

}  // namespace

int run_webview2_window(const CommandTable& table, ShellOptions options) {
  const bool automation = options.allow_automation;
  std::vector<std::string> args = platform::command_line_arguments();
  // Started by a relaunch: the older copy first ends and lets go of the web
  // view's data folder (and of its program file, which an update renamed
  // and the session then removes).
  if (const auto predecessor = take_relaunched_from(args)) wait_for_predecessor(*predecessor, kPredecessorLimit);
  auto session = Session::open(table, std::move(options), std::move(args), relaunching_actions());
  if (!session) return fail_alone(session.error());
  // Before the runtime reads its environment: none of its variables may
  // point it at other code or open it to other processes.
  if (!automation) drop_webview2_overrides();
  // The view's completions and events come through this thread's messages.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com)) return fail_alone(fill(msg::win32_window::kNoCom, {{"error", hresult_text(com)}}));
  int code = 1;
  {
    auto window = Window::create(**session);
    if (!window) {
      code = fail_alone(window.error());
    } else {
      (*session)->attach(**window);
      const auto alive = std::make_shared<Window*>(window->get());
      // Once the window shows: a failure is then a box over it.
      (*window)->post(
          [&window = **window, scheme = (*session)->config().scheme, alive] { start_runtime(window, scheme, alive); });
      code = (*session)->run();
      *alive = nullptr;
      // Its workers end before the window they post to.
      session->reset();
    }
  }
  CoUninitialize();
  return code;
}

}  // namespace corvanti::shell::win32
