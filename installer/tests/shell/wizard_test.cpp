// The whole wizard in the real window, driven through its page by WebKitGTK's
// WebDriver (WebKitWebDriver, spoken to over its HTTP/JSON protocol), against
// fake outside programs: Check, Install, Configure, Ready, with a screenshot
// of each screen; on the way, the footer's version and a log line copied
// with Ctrl+C.
//
// The driven program is corvanti-installer-driven: the installer's page,
// platform object and command table in the same window, built with automation
// allowed. The installer itself refuses automation.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <glib.h>

#include "core/settings.hpp"
#include "running.hpp"
#include "window_fixture.hpp"

namespace corvanti {
namespace {

using namespace window_test;
using nlohmann::json;

// One HTTP request to 127.0.0.1:port on a connection of its own; the answer's
// status and body. A status of 0 means that no answer came.
std::pair<int, std::string> http(int port, const std::string& method, const std::string& path,
                                 const std::string& body = "") {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return {0, "cannot connect"};
  }
  const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\nContent-Type: application/json; charset=utf-8\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string reply;
  bool sent = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  // Until the driver closes the connection; a command that hangs ends the wait.
  for (pollfd p{fd, POLLIN, 0}; sent && poll(&p, 1, 90000) > 0;) {
    char chunk[65536];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    reply.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  const auto head_end = reply.find("\r\n\r\n");
  std::smatch m;
  const std::string status_line = reply.substr(0, reply.find("\r\n"));
  if (head_end == std::string::npos || !std::regex_search(status_line, m, std::regex("^HTTP/1\\.[01] (\\d{3})"))) {
    return {0, reply};
  }
  return {std::stoi(m[1]), reply.substr(head_end + 4)};
}

// A port nothing listens on at the moment.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// One WebDriver session: the driver starts the program, and the test reaches
// the page through the driver. Ending the session closes the program.
class Session {
 public:
  Session(int port, const std::string& program) : port_(port) {
    const json options{{"binary", program}, {"args", json::array()}};
    const json started =
        command("POST", "/session", {{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", options}}}}}});
    if (started.is_object()) id_ = started.value("sessionId", "");
  }
  ~Session() {
    if (!id_.empty()) http(port_, "DELETE", "/session/" + id_);
  }
  bool started() const { return !id_.empty(); }

  // The command's value; a failed command fails the test (unless it may
  // fail) and answers null.
  json command(const std::string& method, const std::string& path, const json& body = json::object(),
               bool may_fail = false) {
    const auto [status, text] = http(port_, method, path, method == "GET" ? "" : body.dump());
    const json answer = json::parse(text, nullptr, false);
    if (status != 200 || answer.is_discarded() || !answer.contains("value")) {
      if (!may_fail) ADD_FAILURE() << method << " " << path << ": " << status << " " << text;
      return nullptr;
    }
    return answer["value"];
  }

  // The value of a script run in the page (`return ...`).
  json script(const std::string& source, bool may_fail = false) {
    return command("POST", "/session/" + id_ + "/execute/sync", {{"script", source}, {"args", json::array()}},
                   may_fail);
  }

  // Runs the script until it answers something other than null or false;
  // answers that, or null when the page never got there.
  json wait_for(const std::string& source) {
    json value;
    for (int i = 0; i < 300; ++i) {
      value = script(source, true);
      if (!value.is_null() && value != false) return value;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the page never answered: " << source;
    return nullptr;
  }

  // The page as the view has drawn it, by the driver's own snapshot (saved
  // as a PNG in `file` on the way).
  Image snapshot(const fs::path& file) {
    const json png = command("GET", "/session/" + id_ + "/screenshot");
    if (!png.is_string()) return {};
    gsize size = 0;
    guchar* bytes = g_base64_decode(png.get<std::string>().c_str(), &size);
    test::write_file(file, std::string(reinterpret_cast<const char*>(bytes), size));
    g_free(bytes);
    return from_ppm(tool("/usr/bin/convert", {file.string(), "-depth", "8", "ppm:-"}));
  }

  // A click as a user's: the driver's pointer events delivered to the view,
  // on the element the selector finds. A click that closes the window cannot
  // be answered: the driver loses the page it clicked in.
  enum class Then { StaysOpen, Closes };
  void click(const std::string& selector, Then then = Then::StaysOpen) {
    SCOPED_TRACE("clicking " + selector);
    const json found =
        command("POST", "/session/" + id_ + "/element", {{"using", "css selector"}, {"value", selector}});
    if (!found.is_object() || found.empty()) return;
    command("POST", "/session/" + id_ + "/element/" + found.begin()->get<std::string>() + "/click", json::object(),
            then == Then::Closes);
  }

  // Whether the button came to read `text` and can be pressed.
  bool wait_for_button(const std::string& selector, const std::string& text) {
    return wait_for("const b = document.querySelector('" + selector +
                    "'); return b && !b.disabled && b.textContent.trim() === '" + text + "';") == true;
  }

 private:
  int port_;
  std::string id_;
};

// Texts of every element the selector finds, in page order.
std::string texts(const std::string& selector) {
  return "return [...document.querySelectorAll('" + selector + "')].map(e => e.textContent.trim());";
}

std::vector<std::string> strings(const json& value) {
  return value.is_array() ? value.get<std::vector<std::string>>() : std::vector<std::string>{};
}

// The screen that is shown, by its section.
std::string active_step() {
  return "const s = document.querySelectorAll('section.step.active'); return s.length === 1 ? s[0].id : null;";
}

// The centre of each step dot across the window.
constexpr char kDotCentres[] =
    "return [...document.querySelectorAll('.step-dot')].map(d => {"
    " const b = d.getBoundingClientRect(); return b.x + b.width / 2; });";

// For the shown screen and its client list: the room its scrollbar takes
// (an overlay bar takes none and is drawn over the content) and the
// elements inside that reach under it.
constexpr char kScrollbars[] = R"(
  return [...document.querySelectorAll('.step.active, .step.active .client-list')].map(box => {
    const rect = box.getBoundingClientRect();
    const inner = rect.left + box.clientLeft + box.clientWidth;
    return {
      gutter: rect.width - box.clientLeft - box.clientWidth - parseFloat(getComputedStyle(box).borderRightWidth),
      under: [...box.querySelectorAll('*')]
        .filter(e => e.getClientRects().length > 0 && e.getBoundingClientRect().right > inner + 0.5)
        .map(e => e.tagName + ' ' + (e.id || e.className)),
    };
  });)";

void expect_scrollbars_aside(const json& boxes) {
  ASSERT_TRUE(boxes.is_array() && !boxes.empty()) << boxes;
  for (const json& box : boxes) {
    EXPECT_GE(box["gutter"].get<double>(), 8) << boxes;
    EXPECT_EQ(box["under"], json::array()) << boxes;
  }
}

// Whether the Ready screen shows its shades, at the top and above the
// actions row, as `expected` ("0 1": only the bottom one).
std::string ready_shades_are(const std::string& expected) {
  return "const s = document.querySelector('#step-4');"
         " return getComputedStyle(s, '::before').opacity + ' ' +"
         " getComputedStyle(s.querySelector('.actions'), '::before').opacity === '" +
         expected + "';";
}

// How many of the pixels differ between two pictures of the same size.
double differing(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height || a.width == 0) return 1;
  long count = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) count += !a.at(x, y).near(b.at(x, y));
  }
  return static_cast<double>(count) / (a.width * a.height);
}

class Wizard : public Window {
 protected:
  // Waits until the window on the display shows what the page has drawn,
  // then keeps the window's picture as NAME.png. Painting reaches the
  // display some time after the page has changed, and a transition may
  // still be moving: each round compares a fresh pair.
  double keep_screenshot(Session& page, const std::string& id, const std::string& name) {
    double difference = 1;
    for (int i = 0; i < 100; ++i) {
      const Image drawn = page.snapshot(home_ / "snapshot.png");
      if ((difference = differing(screenshot(id), drawn)) < 0.001) break;
      std::this_thread::sleep_for(100ms);
    }
    screenshot(id, name);
    return difference;
  }
};

// A machine with Docker running, an earlier installation's data volume
// `corvanti-data` holding the machine id, Cursor installed and Windsurf
// already set up.
constexpr char kMachineId[] = "0123abcd89ef4567aaaa5555bbbb6666";

json scenario(const std::string& started_at) {
  const auto docker = [](std::vector<std::string> args, const std::string& out, const std::string& err = "",
                         int exit = 0) { return test::answer("docker", std::move(args), out, err, exit); };
  const auto prefix = [](std::vector<std::string> args, const std::string& out, const std::string& err = "",
                         int exit = 0) {
    return json{{"program", "docker"}, {"args_prefix", args}, {"stdout", out}, {"stderr", err}, {"exit", exit}};
  };
  const std::string state = json{{"Status", "running"}, {"Running", true}, {"StartedAt", started_at}}.dump();
  const std::string mounts =
      R"([{"Type":"volume","Name":"corvanti-data","Destination":"/data"},{"Type":"bind","Destination":"/host"}])";
  json absent = docker({"inspect", "--format", "{{json .State}}", "corvanti-mcp"}, "",
                       "Error: No such object: corvanti-mcp\n", 1);
  absent["call"] = 1;  // before the container is created
  return json::array({
      docker({"--version"}, "Docker version 28.2.2, build e6534b4\n"),
      docker({"info"}, "Server:\n Containers: 0\n"),
      docker({"volume", "inspect", "corvanti-data"}, "[{\"Name\": \"corvanti-data\"}]\n"),
      prefix({"volume", "inspect"}, "[]\n", "Error response from daemon: get x: no such volume\n", 1),
      prefix({"volume", "ls"}, "corvanti-data\nunrelated\n"),
      docker({"run", "--rm", "-v", "corvanti-data:/data:ro", "alpine", "cat", "/data/.machine_id"},
             std::string(kMachineId) + "\n"),
      docker({"pull", "corvanti/mcp:latest"},
             "latest: Pulling from corvanti/mcp\nDigest: sha256:1f2e\nStatus: Downloaded newer image for "
             "corvanti/mcp:latest\n"),
      absent,
      prefix({"run", "-d"}, "f00dcafe\n"),
      prefix({"exec", "corvanti-mcp", "wget"}, "ok\n"),
      docker({"inspect", "--format", "{{json .State}}", "corvanti-mcp"}, state + "\n"),
      docker({"inspect", "--format", "{{json .Mounts}}", "corvanti-mcp"}, mounts + "\n"),
  });
}

TEST_F(Wizard, CheckInstallConfigureReadyInTheRealWindowThroughThePage) {
  test::FakeTools fake({"docker"});
  // Started two hours and five minutes ago.
  const std::time_t started = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - 2h - 5min);
  std::tm utc{};
  char started_at[32];
  std::strftime(started_at, sizeof started_at, "%FT%TZ", gmtime_r(&started, &utc));
  fake.rules(scenario(started_at));
  const fs::path home = home_ / "home";
  fs::create_directories(home / ".cursor");
  fs::create_directories(home / ".codeium/windsurf");
  test::write_file(home / ".codeium/windsurf/mcp_config.json", R"({"mcpServers": {"corvanti": {}}})");

  // The driver, its environment (the display, the home, the fakes' PATH)
  // passed on to the program it starts.
  const int port = free_port();
  auto driver = start("/usr/bin/WebKitWebDriver", {"--port=" + std::to_string(port)});
  for (int i = 0; i < 200 && http(port, "GET", "/status").first != 200; ++i) std::this_thread::sleep_for(50ms);
  Session page(port, DRIVEN_INSTALLER_PATH);
  ASSERT_TRUE(page.started()) << stderr_text();
  const std::string id = window_id();
  ASSERT_FALSE(id.empty()) << stderr_text();

  // Check: four passing rows, then Continue.
  ASSERT_EQ(page.wait_for(active_step()), "step-1") << stderr_text();
  page.click("#btn-check");
  ASSERT_TRUE(page.wait_for_button("#btn-check", "Continue")) << stderr_text();
  EXPECT_EQ(page.script("return [...document.querySelectorAll('[data-check] .check-icon')].map(e => e.className);"),
            json(std::vector<std::string>(4, "check-icon pass")));
  const auto checks = strings(page.script(texts("[data-check] .check-status")));
  ASSERT_EQ(checks.size(), 4u);
  EXPECT_EQ(checks[0], "Docker version 28.2.2, build e6534b4");
  EXPECT_EQ(checks[1], "Docker daemon is running");
  EXPECT_TRUE(std::regex_match(checks[2], std::regex("[0-9]+\\.[0-9] GB available \\(5 GB required\\)"))) << checks[2];
  EXPECT_EQ(checks[3], "Local OK (internet verified during install)");
  EXPECT_LT(keep_screenshot(page, id, "wizard-1-check"), 0.001);
  std::vector<json> dots{page.script(kDotCentres)};
  expect_scrollbars_aside(page.script(kScrollbars));
  page.click("#btn-check");

  // Install: the whole sequence in the log, with the id read from the volume.
  ASSERT_EQ(page.wait_for(active_step()), "step-2") << stderr_text();
  page.click("#btn-install");
  ASSERT_TRUE(page.wait_for_button("#btn-install", "Continue")) << stderr_text();
  const auto log = strings(page.script(texts("#install-log .log-line")));
  const std::vector<std::string> expected_log{
      "Generating machine identity...",
      "Existing machine ID found: 0123abcd...",
      "Config path: " + (home / ".corvanti/wrapper.json").string(),
      "Pulling corvanti/mcp:latest...",
      "latest: Pulling from corvanti/mcp",
      "Digest: sha256:1f2e",
      "Status: Downloaded newer image for corvanti/mcp:latest",
      "Image pull complete.",
      "Starting container...",
      "Container 'corvanti-mcp' created and started. ID: f00dcafe",
      "Waiting for health check (may take up to 60s)...",
      "Health check passed: Corvanti MCP server is healthy and responding.",
  };
  ASSERT_EQ(log.size(), expected_log.size() + 2) << json(log).dump(1);
  EXPECT_EQ(std::vector(log.begin(), log.begin() + static_cast<long>(expected_log.size())), expected_log);
  EXPECT_TRUE(log[expected_log.size()].starts_with("Container running and health endpoint OK after "))
      << log[expected_log.size()];
  EXPECT_EQ(log.back(), "Installation complete.");
  EXPECT_EQ(page.script("return document.querySelector('#install-progress').getAttribute('aria-valuenow');"), "100");
  EXPECT_EQ(page.script("return document.querySelectorAll('#install-log .log-line.error').length;"), 0);
  EXPECT_LT(keep_screenshot(page, id, "wizard-2-install"), 0.001);
  dots.push_back(page.script(kDotCentres));
  // A user copies a line of the log into a support request: a triple click
  // selects it and Ctrl+C puts it on the clipboard. The heading above the
  // log and the footer cannot be selected.
  {
    test::ScopedEnv display("DISPLAY", display_);
    const auto select_and_copy = [&](const std::string& selector) {
      // A point inside the element's text, scrolled into view first.
      const json centre = page.script("const e = document.querySelector('" + selector +
                                      "'); e.scrollIntoView({block: 'nearest'}); const b = e.getBoundingClientRect();"
                                      " return [Math.round(b.x + 20), Math.round(b.y + b.height / 2)];");
      if (!centre.is_array() || centre.size() != 2) return json(nullptr);
      tool("/usr/bin/xdotool", {"mousemove", "--window", id, std::to_string(centre[0].get<int>()),
                                std::to_string(centre[1].get<int>()), "click", "--repeat", "3", "--delay", "80", "1"});
      const json selected = page.script("return getSelection().toString().trim();");
      tool("/usr/bin/xdotool", {"key", "ctrl+c"});
      std::this_thread::sleep_for(200ms);
      std::string copied = tool(CLIPBOARD_TEXT_PATH, {"--display=" + display_});
      while (!copied.empty() && std::isspace(static_cast<unsigned char>(copied.back()))) copied.pop_back();
      return json::array({selected, copied});
    };
    const std::string line = expected_log[3];  // "Pulling corvanti/mcp:latest..."
    EXPECT_EQ(select_and_copy("#install-log .log-line:nth-child(4)"), json::array({line, line}));
    screenshot(id, "wizard-2-install-line-selected");
    // Nothing selected, so nothing of the text is copied (WebKit then
    // empties the clipboard).
    const std::vector<std::pair<std::string, std::string>> unselectable{
        {"#step-2 h2", "Installing Corvanti"}, {"#app-version", "v" + std::string(settings::kVersion)}};
    for (const auto& [selector, text] : unselectable) {
      const json seen = select_and_copy(selector);
      EXPECT_EQ(seen[0], "") << selector;
      EXPECT_EQ(seen[1].get<std::string>().find(text), std::string::npos) << selector << ": " << seen;
    }
  }
  // The footer names the version the program was built as.
  EXPECT_EQ(page.script("return document.querySelector('#app-version').textContent;"),
            "v" + std::string(settings::kVersion));
  page.script("getSelection().removeAllRanges(); return null;");
  page.click("#btn-install");

  // Configure: Cursor ticked, Windsurf listed as already configured and not
  // ticked; configuring writes Cursor's file.
  ASSERT_EQ(page.wait_for(active_step()), "step-3") << stderr_text();
  ASSERT_EQ(page.wait_for("return document.querySelectorAll('#client-options input[name=client]').length === 2;"),
            true);
  EXPECT_EQ(page.script("return [...document.querySelectorAll('#client-options input[name=client]')]"
                        ".map(c => c.value + ':' + c.checked);"),
            json::parse(R"(["cursor:true","windsurf:false"])"));
  EXPECT_EQ(strings(page.script(texts("#client-options .already-configured"))),
            std::vector<std::string>{"Already configured"});
  page.click("#btn-configure");
  ASSERT_TRUE(page.wait_for_button("#btn-configure", "Continue")) << stderr_text();
  EXPECT_EQ(page.script("return [...document.querySelectorAll('#configure-results .client-result')]"
                        ".map(r => [r.className, r.querySelector('.result-icon').textContent,"
                        " r.querySelector('.result-message').textContent]);"),
            json::array({json::array(
                {"client-result success", "\u2713",
                 "Cursor configured successfully. Config written to: " + (home / ".cursor/mcp.json").string()})}));
  EXPECT_EQ(json::parse(test::read_file(home / ".cursor/mcp.json"), nullptr, false)["mcpServers"]["corvanti"],
            json::parse(R"({"url": "http://localhost:4100/mcp"})"));
  EXPECT_LT(keep_screenshot(page, id, "wizard-3-configure"), 0.001);
  dots.push_back(page.script(kDotCentres));
  // The nine clients' list scrolls beside its rows.
  expect_scrollbars_aside(page.script(kScrollbars));
  page.click("#btn-configure");

  // Ready: the status, the id and the volume the container really has.
  ASSERT_EQ(page.wait_for(active_step()), "step-4") << stderr_text();
  ASSERT_EQ(page.wait_for("return document.querySelector('#final-status').textContent === 'Running' && "
                          "document.querySelector('#final-volume').textContent !== '--';"),
            true);
  auto ready = strings(page.script(texts("#step-4 .info-value")));
  ASSERT_EQ(ready.size(), 5u);
  // The uptime: whole hours and minutes since the start, a little over 2h 5m.
  EXPECT_TRUE(std::regex_match(ready.back(), std::regex("2h ([5-9]|[1-5][0-9])m"))) << ready.back();
  ready.pop_back();
  EXPECT_EQ(ready, (std::vector<std::string>{"Running", "http://localhost:4100", "0123abcd...", "corvanti-data"}));
  EXPECT_EQ(page.script("return document.querySelector('#final-volume-code').textContent;"), "corvanti-data");
  EXPECT_LT(keep_screenshot(page, id, "wizard-4-ready"), 0.001);
  dots.push_back(page.script(kDotCentres));

  // The look: the dots stay where they were on every screen; the Ready
  // screen, taller than the window, has its bar beside the cards and the
  // buttons and a shade at the edge where it is cut: above the actions row,
  // then, scrolled to its end, under the step dots only.
  ASSERT_EQ(dots.size(), 4u);
  for (const json& screen : dots) EXPECT_EQ(screen, dots[0]) << json(dots);
  expect_scrollbars_aside(page.script(kScrollbars));
  EXPECT_EQ(page.wait_for(ready_shades_are("0 1")), true);
  page.script("document.querySelector('#step-4').scrollTop = 1e6; return null;");
  EXPECT_EQ(page.wait_for(ready_shades_are("1 0")), true);
  expect_scrollbars_aside(page.script(kScrollbars));
  EXPECT_LT(keep_screenshot(page, id, "wizard-4-ready-end"), 0.001);

  // The page passed the machine id it was given on to the container.
  const auto calls = fake.calls();
  const auto run = std::find_if(calls.begin(), calls.end(),
                                [](const auto& c) { return c.size() > 2 && c[1] == "run" && c[2] == "-d"; });
  ASSERT_NE(run, calls.end());
  EXPECT_NE(std::find(run->begin(), run->end(), "MACHINE_ID=" + std::string(kMachineId)), run->end());
  EXPECT_NE(std::find(run->begin(), run->end(), "corvanti-data:/data"), run->end());

  // Close ends the program.
  EXPECT_EQ(test::running_from(home_.path(), DRIVEN_INSTALLER_PATH), 1);
  page.click("#btn-finish", Session::Then::Closes);
  bool ended = false;
  for (int i = 0; i < 200 && !(ended = test::running_from(home_.path(), DRIVEN_INSTALLER_PATH) == 0); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace corvanti
