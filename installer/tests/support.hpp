// Test helpers: temporary folders, environment overrides and the fake outside
// programs (see fake/fake_program.cpp).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "core/log.hpp"
#include "platform/platform.hpp"

namespace corvanti::test {

namespace fs = std::filesystem;

// A fresh folder removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for one scope. On
// Windows the name and value are UTF-8, set as the system's UTF-16.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The fake programs in a folder of their own, which becomes the whole PATH
// (on Windows, copies named NAME.exe, and the folder searched first).
class FakeTools {
 public:
  explicit FakeTools(std::vector<std::string> names = {"docker", "cmd", "winget", "claude"});
  // Replaces the scenario's rules.
  void rules(const nlohmann::json& rules);
  // Every call so far, as program name followed by its arguments.
  std::vector<std::vector<std::string>> calls() const;
  const fs::path& dir() const { return dir_.path(); }
  // The stand-in's file for a program name.
  fs::path program(const std::string& name) const;
  // Removes a program, so that running it is a start failure.
  void remove(const std::string& name);

 private:
  TempDir dir_;
  fs::path scenario_, log_;
  ScopedEnv path_, scenario_env_, log_env_;
#if defined(_WIN32)
  ScopedEnv system_folder_;  // the stand-ins take the system folder's place
#endif
};

// Keeps everything a command reports, in order.
class RecordingLog : public LogSink {
 public:
  void note(std::string_view line) override { notes.emplace_back(line); }
  void output(std::string_view line) override { outputs.emplace_back(line); }
  void status(std::string_view text) override { statuses.emplace_back(text); }
  // The notes as the installer's standard error would show them.
  std::string note_text() const;
  void clear() { notes.clear(), outputs.clear(), statuses.clear(); }
  std::vector<std::string> notes, outputs, statuses;
};

// The folders of the running test's environment ($HOME, $XDG_CONFIG_HOME).
inline platform::Folders env_folders() { return platform::current_folders(); }

// A test's own profile folder, with the roaming folder at its usual Linux
// place below it; commands take it instead of the user's folders.
inline platform::Folders folders_in(const fs::path& profile) { return {profile, profile / ".config"}; }

// The command table as a front end builds it, with the test's folders in the
// place of the user's.
inline CommandTable table_with(platform::Folders folders) {
  return build_command_table({.folders = [folders] { return folders; }});
}

// A path as messages show it.
inline std::string shown(const fs::path& p) { return platform::path_text(p); }

// The names in a folder, as text.
inline std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(platform::path_text(entry.path().filename()));
  return names;
}

// The clients whose registration lives in a file of their own (all but Claude Code).
inline const std::vector<std::string> kFileClients{"claude_desktop", "cursor", "vscode",    "windsurf",
                                                   "continue_dev",   "zed",    "jetbrains", "amazon_q"};

// The system's description of a refused write, as this platform words it.
extern const std::string kPermissionDenied;

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& bytes);

// An argument as the fake's log shows it ("bytes:HEX" when not UTF-8).
std::string logged_bytes(const std::string& arg);

// A rule answering one exact command line.
nlohmann::json answer(const std::string& program, std::vector<std::string> args, const std::string& out,
                      const std::string& err = "", int exit = 0);

}  // namespace corvanti::test
