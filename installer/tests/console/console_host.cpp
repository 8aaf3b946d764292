// A windowed program, as the installer's window is one: it has no console of
// its own, runs the fake program through run_captured, and ends with the
// fake's answer about its console in the file named by its second argument.
//
//   console_host.exe FAKE.exe OUT_FOLDER
// Status 0 once the answer is written; 2 when this program has a console
// after all (then the test would show nothing), 3 when the run failed.
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "platform/platform.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 3;
  DWORD attached = 0;
  if (::GetConsoleProcessList(&attached, 1) != 0) return 2;
  const std::filesystem::path fake(argv[1]), out(argv[2]);
  std::ofstream(out / "scenario.json") << R"({"rules": [{"program": "*", "report": "console"}]})";
  ::SetEnvironmentVariableW(L"FAKE_SCENARIO", (out / "scenario.json").c_str());
  const auto run = corvanti::platform::run_captured(fake, {"console"}, corvanti::platform::Stdin::Empty);
  if (!run) {
    std::ofstream(out / "answer.txt") << run.error().description;
    return 3;
  }
  std::ofstream(out / "answer.txt") << run->out;
  return 0;
}
