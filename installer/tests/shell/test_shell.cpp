// The installer window with a test page instead of the installer's, for the
// window tests: the same shell, the same command table, plus one command,
// test_report, through which the page writes a line to standard output.
//
//   corvanti-installer-test-shell SCENARIO   opens page/index.html#SCENARIO
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "shell/built_in.hpp"
#include "shell/gtk/window.hpp"

namespace corvanti::shell {
AssetTable test_page_assets();
}

int main(int argc, char** argv) {
  using namespace corvanti;
  CommandTable table = build_command_table();
  table.add({"test_report", {{"line", ArgKind::Text}}, [](const Args& args) -> Result {
               std::cout << args.text("line") << std::endl;
               return Record(nullptr);
             }});
  // True the first time any copy of the test shell asks, false after: a
  // relaunched copy knows it is the second.
  table.add({"test_first_run", {}, [](const Args&) -> Result {
               const std::string mark = std::string(std::getenv("HOME")) + "/first-run";
               const int fd = ::open(mark.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
               if (fd >= 0) ::close(fd);
               return Record(fd >= 0);
             }});
  const std::string scenario = argc > 1 ? argv[1] : "bridge";
  // Each context menu as one line: what WebKit offered and what the window kept.
  auto menu_shown = [](const std::vector<std::string>& offered, const std::vector<std::string>& kept) {
    std::cout << nlohmann::json({{"menu", {{"offered", offered}, {"kept", kept}}}}).dump() << std::endl;
  };
  return shell::run_gtk_window(argc, argv, table,
                               {.assets = shell::test_page_assets(),
                                .script = shell::platform_object_script(),
                                .start_path = "index.html#" + scenario,
                                .console_to_stderr = true,
                                .menu_shown = menu_shown,
                                .updates = shell::built_in_updates});
}
