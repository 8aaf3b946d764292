#include "shell/permissions.hpp"

#include <algorithm>
#include <cctype>

#include "core/format.hpp"
#include "core/text.hpp"
#include "shell/shell_texts.hpp"

namespace corvanti::shell {

namespace {

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::expected<PermissionSet, std::string> PermissionSet::make(std::vector<Grant> grants) {
  PermissionSet set;
  for (auto& grant : grants) {
    auto targets = Pattern::compile(grant.open_targets);
    if (!targets) return std::unexpected(std::move(targets.error()));
    set.grants_.push_back({std::move(grant), std::move(*targets)});
  }
  return set;
}

const PermissionSet::Compiled* PermissionSet::find(const Caller& caller, std::string_view operation) const {
  for (const auto& c : grants_) {
    if (contains(c.grant.windows, caller.window) && contains(c.grant.origins, caller.origin) &&
        contains(c.grant.operations, operation)) {
      return &c;
    }
  }
  return nullptr;
}

std::optional<std::string> PermissionSet::check(const Caller& caller, std::string_view operation) const {
  if (find(caller, operation)) return std::nullopt;
  return fill(msg::shell::kNotAllowed, {{"operation", quoted_text(operation)}});
}

std::optional<std::string> PermissionSet::check_open(const Caller& caller, std::string_view target) const {
  const Compiled* grant = find(caller, op::kOpen);
  if (!grant) return fill(msg::shell::kNotAllowed, {{"operation", op::kOpen}});
  // A NUL would let the pattern see less than the system is handed.
  if (target.find('\0') == std::string_view::npos && grant->targets.search(target)) {
    return std::nullopt;
  }
  return fill(msg::shell::kTargetNotAllowed, {{"target", quoted_text(target)}});
}

std::string origin_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0 || uri.substr(colon + 1, 2) != "//") return {};
  const std::string_view scheme = uri.substr(0, colon);
  const bool scheme_ok =
      std::isalpha(static_cast<unsigned char>(scheme[0])) && std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      });
  if (!scheme_ok) return {};
  std::string_view authority = uri.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Credentials are not part of an origin.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return {};
  return lower(scheme) + "://" + lower(authority);
}

}  // namespace corvanti::shell
