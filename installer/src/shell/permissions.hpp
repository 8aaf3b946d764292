// The permission set: which page-callable operations a window may use, for
// content from which origins. Checked before every facility call.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pattern.hpp"

namespace corvanti::shell {

// The operations the bridge knows. A grant names them as data; anything not
// granted is refused, whatever the page sends.
namespace op {
inline constexpr std::string_view kCommand = "command";  // every command of the table
inline constexpr std::string_view kOpen = "system.open";
inline constexpr std::string_view kCloseWindow = "window.close";
inline constexpr std::string_view kExit = "process.exit";
inline constexpr std::string_view kRelaunch = "process.relaunch";
inline constexpr std::string_view kUpdaterCheck = "updater.check";
inline constexpr std::string_view kUpdaterDownload = "updater.download";
inline constexpr std::string_view kUpdaterInstall = "updater.install";
inline constexpr std::string_view kUpdaterDownloadAndInstall = "updater.download_and_install";
// Fetching a download's events: allowed to whoever holds the grant of the
// download it watches (named in the message's "for").
inline constexpr std::string_view kUpdaterEvents = "updater.events";
// Several messages sent at once, each checked as if it came alone, and the
// fetch of their answers still to come; no grant names them.
inline constexpr std::string_view kBatch = "batch";
inline constexpr std::string_view kBatchMore = "batch.more";
}  // namespace op

struct Grant {
  std::vector<std::string> windows;     // window labels
  std::vector<std::string> origins;     // content origins, "scheme://host[:port]"
  std::vector<std::string> operations;  // operation names
  std::string open_targets;             // pattern every system.open target must match
};

// Who is calling: the window's label and the origin of the content it shows.
struct Caller {
  std::string window;
  std::string origin;
  bool operator==(const Caller&) const = default;
};

class PermissionSet {
 public:
  PermissionSet() = default;
  // The set, or why a grant's pattern is refused (core/pattern.hpp).
  static std::expected<PermissionSet, std::string> make(std::vector<Grant> grants);

  // The refusal text when the caller holds no grant for the operation.
  std::optional<std::string> check(const Caller& caller, std::string_view operation) const;
  // The same for system.open with this target: some grant must allow the
  // operation for the caller and its pattern must match the target.
  std::optional<std::string> check_open(const Caller& caller, std::string_view target) const;

 private:
  struct Compiled {
    Grant grant;
    Pattern targets;
  };
  const Compiled* find(const Caller& caller, std::string_view operation) const;
  std::vector<Compiled> grants_;
};

// "scheme://host[:port]" of an address, scheme and host in lower case; empty
// when the address has no authority (about:blank, data:, a bare path).
std::string origin_of(std::string_view uri);

}  // namespace corvanti::shell
