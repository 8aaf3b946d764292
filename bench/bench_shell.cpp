// The installer's window (the same shell library, page, settings and command
// table) with the benchmark probe beside the page's own script and two more
// commands: bench_mark prints "MARK NAME VALUE SECONDS" (monotonic clock) on
// standard output, bench_noop answers null.
#include <chrono>
#include <cstdio>
#include <string>

#include "app/commands.hpp"
#include "bench/probe.hpp"
#include "shell/built_in.hpp"
#include "shell/gtk/window.hpp"

int main(int argc, char** argv) {
  using namespace corvanti;
  CommandTable table = build_command_table();
  table.add({"bench_mark", {{"name", ArgKind::Text}, {"value", ArgKind::Text}}, [](const Args& args) -> Result {
               const double now =
                   std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
               std::printf("MARK %s %s %.6f\n", args.text("name").c_str(),
                           args.text("value").empty() ? "-" : args.text("value").c_str(), now);
               std::fflush(stdout);
               return Record(nullptr);
             }});
  table.add({"bench_noop", {}, [](const Args&) -> Result { return Record(nullptr); }});
  const shell::InjectedScript platform = shell::platform_object_script();
  static const std::string source =
      std::string(platform.source) +
      "\nconst benchMark = (name, value) => window.corvanti.invoke('bench_mark', { name, value });\n"
      "const benchRoundTrip = () => window.corvanti.invoke('bench_noop');\n"
      "const benchBurst = (n) => Promise.all(Array.from({ length: n }, () => "
      "window.corvanti.invoke('bench_noop')));\n"
      // Unkeyed and unreadable: refused at once on the window's thread.
      "const benchChannelTrip = () => window.webkit.messageHandlers.corvanti.postMessage('').catch(() => null);\n" +
      bench::kProbeScript;
  return shell::run_gtk_window(
      argc, argv, table,
      {.assets = shell::page_assets(), .script = {source, platform.digest}, .updates = shell::built_in_updates});
}
