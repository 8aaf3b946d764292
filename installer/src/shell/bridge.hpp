// The native end of the page's bridge. A message is the JSON text of an
// object {"op": OPERATION, ...}: "command" with "name" and "args" runs a
// command of the table on the worker; the facilities ("system.open" with
// "target", "window.close", "process.exit" with "code", "process.relaunch")
// run on the window's thread. Every message is checked against the
// permission set first.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/permissions.hpp"
#include "shell/updates.hpp"
#include "shell/worker.hpp"

namespace corvanti::shell {

// What the window offers the page besides the commands; one implementation
// per web view.
class Facilities {
 public:
  virtual ~Facilities() = default;
  // Opens the address with the system's default handler.
  virtual std::expected<void, std::string> open(const std::string& target) = 0;
  virtual void close_window() = 0;
  virtual void exit(int code) = 0;
  virtual std::expected<void, std::string> relaunch() = 0;
};

// The page's answer: JSON text, or the text its promise rejects with.
struct Reply {
  bool resolved;
  std::string text;
};

class Bridge {
 public:
  using Respond = std::function<void(Reply)>;

  // Without `updates`, the updater's operations are answered as not available.
  Bridge(const PermissionSet& permissions, CommandWorker& worker, Facilities& facilities,
         UpdateFacility* updates = nullptr)
      : permissions_(permissions), worker_(worker), facilities_(facilities), updates_(updates) {}

  // Handles one message; `respond` is called exactly once, on the window's
  // thread, now or when the command has run.
  void receive(const Caller& caller, std::string_view message, const Respond& respond);

 private:
  const PermissionSet& permissions_;
  CommandWorker& worker_;
  Facilities& facilities_;
  UpdateFacility* updates_;
};

}  // namespace corvanti::shell
