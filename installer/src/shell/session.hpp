// One run of the installer window, whatever web view shows it. The session
// owns what every platform shares: the settings from app.json, the page's
// policy, the asset table, the permission set, the two workers, the updater,
// the bridge, the page key, the rules for navigations and new windows, the
// start-up checks and the order of shutdown.
//
// A backend (GTK with WebKitGTK, Win32 with WebView2, the null backend of the
// tests) provides the window and its view: the few calls of `Backend` down,
// and the events of the session's `on_*` members up, always on the window's
// thread. The only part of the page-side object a backend supplies is its
// transport (how a message is posted and how the answer comes back), which
// the build places into platform_object.js.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.hpp"
#include "core/settings.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/config.hpp"
#include "shell/updates.hpp"
#include "shell/worker.hpp"

namespace corvanti::shell {

struct ShellOptions {
  AssetTable assets = {};      // the page the window serves
  InjectedScript script = {};  // placed into it before its own scripts
  // The program's version as the page shows it (from app.json, as the
  // updater knows it). Shown only when it is of a version's form (letters,
  // digits, '.', '+', '-'); otherwise the page is told none.
  std::string version = std::string(settings::kVersion);
  std::string start_path = {};     // the page to open instead of the configured one ("index.html#x")
  bool console_to_stderr = false;  // the page's console messages on standard error
  // A WebDriver session may take over the view. Never set in the installer:
  // any local process could then drive it; only test builds set it.
  bool allow_automation = false;
  // Told of each context menu the page asks for: the items the view offered
  // and those the window kept, by name (tests report them).
  std::function<void(const std::vector<std::string>& offered, const std::vector<std::string>& kept)> menu_shown = {};
  // The updater's service; none: the updater's operations are not available.
  std::function<std::unique_ptr<UpdateService>()> updates = {};
};

// What a window offers the session. Every call but `post` is made on the
// window's thread.
class Backend {
 public:
  using Task = CommandWorker::Task;
  virtual ~Backend() = default;
  // Runs `task` on the window's thread after what is already queued there;
  // callable from any thread, also once the window has closed (the task is
  // then dropped).
  virtual void post(Task task) = 0;
  // Shows the address in the view.
  virtual void load(const std::string& url) = 0;
  // Closes the window soon; `run` returns after that.
  virtual void close() = 0;
  // Shows the window and handles its events until it is closed. Answers an
  // error when the window or its view could not be made.
  virtual std::expected<void, std::string> run() = 0;
};

// How the system opens an address and restarts the program; the session's
// tests record them instead.
struct SystemActions {
  std::function<std::expected<void, std::string>(const std::string& target)> open;
  std::function<std::expected<void, std::string>(const std::vector<std::string>& args)> relaunch;
  static SystemActions real();
};

// The items of a context menu, as the session judges them.
enum class MenuItem { Copy, Other };

class Session final : private Facilities {
 public:
  // The start-up checks: the built-in settings are read and the page to open
  // is among the assets. `args` are the program's arguments after its name
  // (a relaunch passes them on).
  static std::expected<std::unique_ptr<Session>, std::string> open(const CommandTable& table, ShellOptions options,
                                                                   std::vector<std::string> args,
                                                                   SystemActions system = SystemActions::real());
  ~Session() override;

  // The backend, set before its `run`; the session calls it from then on.
  void attach(Backend& backend);
  // Runs the backend until the window closes, then ends the updater's
  // transfer and both workers (their programs too); answers the exit status.
  int run();

  const ShellConfig& config() const { return config_; }
  const ShellOptions& options() const { return options_; }
  // The address the window opens first.
  std::string start_url() const;
  // What a backend places into the top frame before any page script, in this
  // order: the page key, the program's version, then the page-side object
  // (which takes the first two away from the page's global object).
  std::vector<std::string> injected_scripts() const;
  // The origins whose requests a backend refuses before they leave: the
  // policy lets the page connect to the http one, and a source of the http
  // scheme admits its https form too (port 443 of this machine); nothing of
  // the window answers on either.
  static constexpr std::array<std::string_view, 2> kUnansweredOrigins = {"http://ipc.localhost",
                                                                         "https://ipc.localhost"};

  // ---- Events from the backend (on the window's thread) ----
  // A message the top frame's object posted; `respond` is called once, on
  // the window's thread. A message without the page key, or from another
  // document than the window's own (`from_page` false), comes from no one the
  // window can vouch for and is refused as such.
  void on_message(std::string_view message, bool from_page, const Bridge::Respond& respond);
  // A request for `url`: the asset table answers the page's own origin, and
  // every other address is not found.
  Response on_resource(std::string_view url) const;
  // A navigation of the view: only the page's own origin may be shown.
  bool on_navigation(std::string_view url) const;
  // A new window asked for: a link's address the open facility allows opens
  // with the system (`link` false: script asked, nothing opens); no second
  // window is ever made.
  void on_new_window(std::string_view url, bool link);
  // The view committed a new document, at `url`.
  void on_page_committed(std::string_view url);
  // Whether an item of the page's context menu stays: only Copy.
  static bool keeps(MenuItem item) { return item == MenuItem::Copy; }
  // The window was asked to end (close box, a signal): it closes.
  void on_close_requested();
  // The process that runs the page ended or stopped answering: the view is
  // blank and answers reach no one. True the first time in the window's
  // life: the backend reloads the page. False after that: the backend fails
  // with msg::shell::kPageProcessFailed, since a page that broke its process
  // twice would break it again.
  bool on_page_process_lost();

  // Says why the window cannot go on, on standard error, and closes it with
  // status 1.
  void fail(std::string_view error);

 private:
  Session(const CommandTable& table, ShellConfig config, ShellOptions options, std::vector<std::string> args,
          SystemActions system);

  // Facilities of the page.
  std::expected<void, std::string> open(const std::string& target) override;
  void close_window() override;
  void exit(int code) override;
  std::expected<void, std::string> relaunch() override;

  Caller caller(bool vouched) const;

  ShellConfig config_;
  ShellOptions options_;
  std::string policy_;
  std::vector<std::string> args_;
  SystemActions system_;
  Backend* backend_ = nullptr;
  std::string page_url_;  // the document the view shows, as committed
  CommandWorker worker_;
  CommandWorker update_worker_;  // a download never waits behind a command
  std::unique_ptr<UpdateService> update_service_;
  std::optional<UpdateFacility> updates_;
  std::optional<Bridge> bridge_;
  PageKey key_;
  int exit_code_ = 0;
  bool reloaded_ = false;  // the page was reloaded once after its process was lost
};

// Writes the fatal line on standard error and answers 1: for start-up
// failures before a window exists.
int fatal(std::string_view error);

}  // namespace corvanti::shell
