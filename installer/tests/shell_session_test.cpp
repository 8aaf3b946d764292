// The window's session on the null backend: what every backend relies on it
// for (the resources it serves, where the view may go, what a new window
// opens, who may call, the order of shutdown), without a display.
#include <gtest/gtest.h>

#include <thread>

#include "app/commands.hpp"
#include "shell/built_in.hpp"
#include "shell/null_backend.hpp"
#include "shell/session.hpp"
#include "support.hpp"
#if !defined(_WIN32)
#include "shell/running.hpp"
#endif

namespace corvanti::shell {
namespace {

using nlohmann::json;

class ShellSession : public ::testing::Test {
 protected:
  ShellSession() : table_(build_command_table({.log = &log_})) {}

  // A session over the shipped page, whose system actions are recorded.
  std::unique_ptr<Session> open(ShellOptions options = {}) {
    if (options.assets.empty()) options.assets = page_assets();
    if (options.script.source.empty()) options.script = platform_object_script();
    auto session =
        Session::open(table_, std::move(options), {"--flag"},
                      {.open = [this](const std::string& target) -> std::expected<void, std::string> {
                         actions_.push_back("open " + target);
                         return {};
                       },
                       .relaunch = [this](const std::vector<std::string>& args) -> std::expected<void, std::string> {
                         actions_.push_back("relaunch " + args.at(0));
                         return {};
                       }});
    EXPECT_TRUE(session) << session.error();
    if (!session) return nullptr;
    (*session)->attach(backend_);
    return std::move(*session);
  }

  // The page key, as a backend hands it to the page.
  static std::string key_of(const Session& session) {
    const std::string script = session.injected_scripts().at(0);
    const auto start = script.find("value: '") + 8;
    return script.substr(start, script.find('\'', start) - start);
  }

  // Sends a message as the page's object would and runs the window's thread
  // until it is answered.
  Reply ask(Session& session, const std::string& message, bool keyed = true, bool from_page = true) {
    std::optional<Reply> reply;
    session.on_message((keyed ? key_of(session) : "") + message, from_page, [&](Reply r) { reply = std::move(r); });
    EXPECT_TRUE(backend_.run_until([&] { return reply.has_value(); }));
    return reply.value_or(Reply::rejected(std::string("no answer")));
  }

  test::FakeTools fake_;
  test::RecordingLog log_;
  CommandTable table_;
  NullBackend backend_;
  std::vector<std::string> actions_;
};

TEST_F(ShellSession, StartUpRefusesAPageThatIsNotBuiltIn) {
  auto session = Session::open(table_, {.assets = page_assets(), .start_path = "nowhere.html#x"}, {});
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), "the page 'nowhere.html#x' is not among the built-in assets");
  auto good = open({.start_path = "index.html#step"});
  ASSERT_TRUE(good);
  EXPECT_EQ(good->start_url(), "corvanti://app/index.html#step");
}

TEST_F(ShellSession, ServesThePageOnlyOnItsOwnOriginWithThePolicyOnTheDocument) {
  auto session = open();
  const struct {
    std::string url;
    int status;
    bool policy;
  } cases[] = {
      {"corvanti://app/index.html", 200, true},
      {"corvanti://app/", 200, true},
      {"corvanti://app/main.js", 200, false},
      {"corvanti://app/main.js?v=2#top", 200, false},
      {"corvanti://app/missing.js", 404, false},
      {"corvanti://app/../index.html", 404, false},
      {"corvanti://app/%2e%2e/index.html", 404, false},
      {"corvanti://app//index.html", 404, false},
      {"corvanti://other/index.html", 404, false},
      {"https://corvanti.com/index.html", 404, false},
      {"http://ipc.localhost/", 404, false},
      {"https://ipc.localhost/probe", 404, false},
  };
  for (const auto& c : cases) {
    const Response r = session->on_resource(c.url);
    EXPECT_EQ(r.status, c.status) << c.url;
    const bool has_policy =
        std::ranges::any_of(r.headers, [](auto& h) { return h.first == "Content-Security-Policy"; });
    EXPECT_EQ(has_policy, c.policy) << c.url;
  }
}

TEST_F(ShellSession, TheViewStaysOnItsOriginAndOnlyAllowedLinksOpenWithTheSystem) {
  auto session = open();
  // Before the page is shown, no link opens anything.
  session->on_new_window("https://corvanti.com/docs", true);
  session->on_page_committed("corvanti://app/index.html");
  for (const auto& [url, allowed] : std::vector<std::pair<std::string, bool>>{{"corvanti://app/index.html#2", true},
                                                                              {"corvanti://app/other.html", true},
                                                                              {"https://corvanti.com/", false},
                                                                              {"file:///etc/passwd", false},
                                                                              {"corvanti://evil/index.html", false},
                                                                              {"about:blank", false}}) {
    EXPECT_EQ(session->on_navigation(url), allowed) << url;
  }
  for (const std::string url :
       {"mailto:help@corvanti.com", "tel:5551234", "http://localhost:4100", "https://corvanti.com/docs",
        "file:///C:/Windows/system32/cmd.exe", "javascript:alert(1)", "/index.html", "ftp://files.example"}) {
    session->on_new_window(url, true);
  }
  // A window a script asks for opens nothing, whatever its address.
  session->on_new_window("https://corvanti.com/popup", false);
  EXPECT_EQ(actions_, (std::vector<std::string>{"open mailto:help@corvanti.com", "open tel:5551234",
                                                "open http://localhost:4100", "open https://corvanti.com/docs"}));
}

TEST_F(ShellSession, OnlyTheKeyedMessagesOfTheWindowsOwnDocumentAreAnswered) {
  fake_.rules(json::array({test::answer("docker", {"--version"}, "Docker version 9\n")}));
  auto session = open();
  session->on_page_committed("corvanti://app/index.html");
  const std::string call = R"({"op":"command","name":"check_docker_installed"})";
  const Reply answered = ask(*session, call);
  ASSERT_TRUE(answered.resolved) << answered.text;
  EXPECT_EQ(json::parse(answered.text)["message"], "Docker version 9");
  // No key (a frame's message), or another document than the window's own.
  EXPECT_EQ(ask(*session, call, false).text, "Operation 'command' is not allowed.");
  EXPECT_EQ(ask(*session, call, true, false).text, "Operation 'command' is not allowed.");
  session->on_page_committed("about:blank");
  EXPECT_EQ(ask(*session, call).text, "Operation 'command' is not allowed.");
  EXPECT_EQ(fake_.calls().size(), 1u);
}

TEST_F(ShellSession, ThePagesFacilitiesReachTheSystemAndTheWindow) {
  auto session = open();
  session->on_page_committed("corvanti://app/index.html");
  EXPECT_TRUE(ask(*session, R"({"op":"system.open","target":"https://corvanti.com"})").resolved);
  EXPECT_FALSE(backend_.closed());
  EXPECT_TRUE(ask(*session, R"({"op":"process.relaunch"})").resolved);
  EXPECT_EQ(actions_, (std::vector<std::string>{"open https://corvanti.com", "relaunch --flag"}));
  EXPECT_TRUE(backend_.closed());
}

// Between the key and the page-side object, the page is told the program's
// version, app.json's unless the options give another; a text not of a
// version's form reaches the page as no version at all, never in part.
TEST_F(ShellSession, ThePageIsToldTheVersionOnlyInAVersionsForm) {
  const auto told = [](const std::string& version) {
    return "Object.defineProperty(window, '__corvantiVersion', {value: '" + version + "', configurable: true});";
  };
  const auto shipped = open()->injected_scripts();
  ASSERT_EQ(shipped.size(), 3u);
  EXPECT_EQ(shipped[1], told(std::string(settings::kVersion)));
  EXPECT_EQ(shipped[2], platform_object_script().source);
  const std::string longest(64, '9');
  for (const auto& [given, shown] : std::vector<std::pair<std::string, std::string>>{
           {"2.0.0-rc.1+build.7", "2.0.0-rc.1+build.7"},
           {longest, longest},
           {longest + "9", ""},
           {"", ""},
           {"1.1.4', configurable: true}); alert(1); ('", ""},
           {"1.1.4\n", ""},
           {"1.1.4\u2028", ""},
           {"1.1.4 beta", ""},
       }) {
    EXPECT_EQ(open({.version = given})->injected_scripts().at(1), told(shown)) << given;
  }
}

TEST_F(ShellSession, RunEndsWithThePagesExitCodeAndNoCommandLeftRunning) {
  fake_.rules(json::array({{{"program", "docker"}, {"args", {"pull", "corvanti/mcp:latest"}}, {"delay_ms", 60000}}}));
  auto session = open();
  session->on_page_committed("corvanti://app/index.html");
  // A pull that would take a minute is under way when the page exits.
  session->on_message(key_of(*session) + R"({"op":"command","name":"pull_corvanti_image"})", true, [](Reply) {});
  for (int i = 0; i < 500 && fake_.calls().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(fake_.calls().size(), 1u);
  session->on_message(key_of(*session) + R"({"op":"process.exit","code":7})", true, [](Reply) {});
  EXPECT_EQ(session->run(), 7);
#if !defined(_WIN32)
  EXPECT_EQ(test::running_from(fake_.dir()), 0);
#endif
}

}  // namespace
}  // namespace corvanti::shell
