// What `--json` prints at the end of install, status, repair and uninstall:
// one JSON object that a configuration-management tool can act on without
// reading the human lines (those go to standard error then).
//
//   {"command": "status", "exit_code": 1, "outcome": "drift", "changed": false,
//    "meaning": "...", "steps": [{"name": "...", "outcome": "...", "message": "..."}],
//    "changes": ["..."], ...the command's own members}
//
// Step outcomes: "ok", "changed", "drift", "failed", "skipped".
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace corvanti::cli {

class Report {
 public:
  explicit Report(std::string_view command) { json_["command"] = command; }

  void step(std::string_view name, std::string_view outcome, std::string_view message) {
    json_["steps"].push_back({{"name", name}, {"outcome", outcome}, {"message", message}});
  }
  // Something the run changed on the machine.
  void change(std::string_view what) { json_["changes"].push_back(what); }
  bool changed() const { return json_.contains("changes") && !json_["changes"].empty(); }
  // The command's own members.
  Json& operator[](const char* key) { return json_[key]; }

  // The whole object; `outcome` as the command defines it.
  std::string finish(int exit_code, std::string_view outcome, std::string_view meaning) {
    if (!json_.contains("steps")) json_["steps"] = Json::array();
    if (!json_.contains("changes")) json_["changes"] = Json::array();
    json_["exit_code"] = exit_code;
    json_["outcome"] = outcome;
    json_["changed"] = changed();
    json_["meaning"] = meaning;
    return json_.dump(-1, ' ', false, Json::error_handler_t::replace);
  }

 private:
  Json json_ = Json::object();
};

}  // namespace corvanti::cli
