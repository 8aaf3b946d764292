#include "shell/session.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "core/format.hpp"
#include "platform/platform.hpp"
#include "shell/shell_texts.hpp"

namespace corvanti::shell {

namespace m = msg::shell;

SystemActions SystemActions::real() {
  return {
      .open = [](const std::string& target) -> std::expected<void, std::string> {
        if (auto opened = platform::open_with_system(target); !opened) {
          return std::unexpected(fill(m::kOpenFailed, {{"target", target}, {"error", opened.error()}}));
        }
        return {};
      },
      .relaunch = [](const std::vector<std::string>& args) -> std::expected<void, std::string> {
        // The program file as it is now: after an update, the new version
        // (its path was taken at start-up, since the system names a replaced
        // program's file as deleted).
        const auto program = platform::running_program();
        if (!program) return std::unexpected(fill(m::kRelaunchFailed, {{"error", program.error()}}));
        if (auto started = platform::start_detached(*program, args); !started) {
          return std::unexpected(fill(m::kRelaunchFailed, {{"error", started.error()}}));
        }
        return {};
      },
  };
}

namespace {

// The page the window opens: the configured one, unless the options name another.
std::string start_page(const ShellConfig& config, const ShellOptions& options) {
  return options.start_path.empty() ? config.window.url : options.start_path;
}

// A version as the page may be told it: 1 to 64 letters, digits, '.', '+'
// or '-' ("1.1.4", "2.0.0-rc.1+build.7"). Nothing else reaches the script's
// quotes.
bool shown_version(std::string_view version) {
  if (version.empty() || version.size() > 64) return false;
  return std::ranges::all_of(version, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
           c == '-';
  });
}

// The script that hands the page-side object the program's version ('' for none).
std::string version_script(std::string_view version) {
  const std::string_view shown = shown_version(version) ? version : std::string_view();
  return "Object.defineProperty(window, '__corvantiVersion', {value: '" + std::string(shown) +
         "', configurable: true});";
}

}  // namespace

int fatal(std::string_view error) {
  std::cerr << fill(m::kFatal, {{"error", error}}) << std::endl;
  return 1;
}

std::expected<std::unique_ptr<Session>, std::string> Session::open(const CommandTable& table, ShellOptions options,
                                                                   std::vector<std::string> args,
                                                                   SystemActions system) {
  // The program's own file, taken before an update can replace it; what an
  // earlier update left beside it goes.
  if (const auto program = platform::running_program()) platform::remove_stale_program_files(*program);
  auto config = parse_config(built_in_app_json());
  if (!config) return std::unexpected(fill(m::kBadSettings, {{"error", config.error()}}));
  const std::string page = start_page(*config, options);
  if (!find_asset(options.assets, "/" + page.substr(0, page.find_first_of("?#")))) {
    return std::unexpected(fill(m::kNoPage, {{"page", page}}));
  }
  return std::unique_ptr<Session>(
      new Session(table, std::move(*config), std::move(options), std::move(args), std::move(system)));
}

Session::Session(const CommandTable& table, ShellConfig config, ShellOptions options, std::vector<std::string> args,
                 SystemActions system)
    : config_(std::move(config)),
      options_(std::move(options)),
      policy_(page_policy(config_.csp, config_.connect_origins, std::span(&options_.script, 1))),
      args_(std::move(args)),
      system_(std::move(system)),
      worker_(table, [this](CommandWorker::Task task) { backend_->post(std::move(task)); }),
      update_worker_(table, [this](CommandWorker::Task task) { backend_->post(std::move(task)); }) {
  const CommandWorker::Post later = [this](CommandWorker::Task task) { backend_->post(std::move(task)); };
  if (options_.updates) {
    update_service_ = options_.updates();
    updates_.emplace(*update_service_, update_worker_, later);
  }
  bridge_.emplace(config_.permissions, worker_, static_cast<Facilities&>(*this), later,
                  updates_ ? &*updates_ : nullptr);
}

Session::~Session() = default;

void Session::attach(Backend& backend) { backend_ = &backend; }

int Session::run() {
  if (auto ran = backend_->run(); !ran) {
    std::cerr << fill(m::kFatal, {{"error", ran.error()}}) << std::endl;
    exit_code_ = 1;
  }
  // A command still running when the window closed: its programs are ended;
  // one that does not return even then is left to the end of the process.
  if (updates_) updates_->cancel();
  const bool updates_ended = update_worker_.stop();
  if (!worker_.stop() || !updates_ended) {
    std::fflush(nullptr);
    std::_Exit(exit_code_);
  }
  return exit_code_;
}

std::string Session::start_url() const { return config_.page_origin() + "/" + start_page(config_, options_); }

std::vector<std::string> Session::injected_scripts() const {
  return {key_.script(), version_script(options_.version), std::string(options_.script.source)};
}

Caller Session::caller(bool vouched) const {
  return {config_.window.label, vouched ? origin_of(page_url_) : std::string()};
}

void Session::on_message(std::string_view message, bool from_page, const Bridge::Respond& respond) {
  const bool keyed = key_.take(message);
  bridge_->receive(caller(keyed && from_page), message, respond);
}

Response Session::on_resource(std::string_view url) const {
  const bool own_origin = origin_of(url) == config_.page_origin();
  // The path alone: after the origin, up to a query or a fragment.
  std::string_view path = url.substr(std::min(url.size(), config_.page_origin().size()));
  path = path.substr(0, path.find_first_of("?#"));
  return serve(own_origin ? options_.assets : AssetTable{}, own_origin ? path : "/", policy_);
}

bool Session::on_navigation(std::string_view url) const { return origin_of(url) == config_.page_origin(); }

void Session::on_new_window(std::string_view url, bool link) {
  const std::string target(url);
  if (!link || config_.permissions.check_open(caller(true), target)) return;
  if (auto opened = open(target); !opened) std::cerr << opened.error() << std::endl;
}

void Session::on_page_committed(std::string_view url) {
  page_url_ = url;
  bridge_->page_replaced();
}

void Session::on_close_requested() { backend_->close(); }

bool Session::on_page_process_lost() { return !std::exchange(reloaded_, true); }

void Session::fail(std::string_view error) {
  std::cerr << fill(m::kFatal, {{"error", error}}) << std::endl;
  exit(1);
}

std::expected<void, std::string> Session::open(const std::string& target) { return system_.open(target); }

void Session::close_window() { backend_->close(); }

void Session::exit(int code) {
  exit_code_ = code;
  backend_->close();
}

std::expected<void, std::string> Session::relaunch() {
  if (auto started = system_.relaunch(args_); !started) return started;
  backend_->close();
  return {};
}

}  // namespace corvanti::shell
