// A stand-in for the installer program in the update tests, built twice: as
// the running version and as the newer release's package. Like the window,
// it removes what an earlier update left beside it when it starts.
//
//   probe --version               prints "Corvanti Installer VERSION"
//   probe --version-to FILE       writes that line into FILE
//   probe --wait-while FILE       writes FILE.running, then runs on while FILE
//                                 exists (at most ten minutes)
//   probe update ARGS...          checks, downloads, verifies and installs the
//                                 update over its own file as the window does,
//                                 then starts its own file again with ARGS, as
//                                 the window's relaunch does, and ends
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "update/updater.hpp"

namespace {

const std::string kLine = std::string("Corvanti Installer ") + CORVANTI_PROBE_VERSION;

std::filesystem::path from_utf8(const std::string& text) { return std::u8string(text.begin(), text.end()); }

int update_and_relaunch(const std::filesystem::path& program, const std::vector<std::string>& args) {
  const corvanti::update::Updater updater(corvanti::update::built_in_settings());
  const auto found = updater.check();
  if (!found) return std::cerr << found.error() << std::endl, 1;
  if (!*found) return std::cerr << "no update" << std::endl, 1;
  const auto package = updater.download(**found, {});
  if (!package) return std::cerr << package.error() << std::endl, 1;
  if (auto installed = updater.install(*package, program); !installed) {
    return std::cerr << installed.error() << std::endl, 1;
  }
  if (auto started = corvanti::platform::start_detached(program, args); !started) {
    return std::cerr << started.error() << std::endl, 1;
  }
  return 0;
}

int wait_while(const std::filesystem::path& file) {
  std::filesystem::path running = file;
  std::ofstream(running += ".running") << "running\n";
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (std::filesystem::exists(file) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

int run(const std::vector<std::string>& args) {
  // Taken first, as the window does at start-up.
  const auto program = corvanti::platform::running_program();
  if (!program) return std::cerr << program.error() << std::endl, 1;
  corvanti::platform::remove_stale_program_files(*program);
  if (args.size() == 1 && args[0] == "--version") return std::cout << kLine << std::endl, 0;
  if (args.size() == 2 && args[0] == "--version-to") {
    std::ofstream(from_utf8(args[1]), std::ios::binary) << kLine << '\n';
    return 0;
  }
  if (args.size() == 2 && args[0] == "--wait-while") return wait_while(from_utf8(args[1]));
  if (!args.empty() && args[0] == "update") return update_and_relaunch(*program, {args.begin() + 1, args.end()});
  std::cerr << "usage: probe --version | --version-to FILE | --wait-while FILE | update ARGS..." << std::endl;
  return 2;
}

}  // namespace

#if defined(_WIN32)
int main() { return run(corvanti::platform::command_line_arguments()); }
#else
int main(int argc, char** argv) { return run({argv + 1, argv + argc}); }
#endif
