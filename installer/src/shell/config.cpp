#include "shell/config.hpp"

#include <nlohmann/json.hpp>

#include "core/format.hpp"
#include "shell/shell_texts.hpp"

namespace corvanti::shell {

namespace {

using nlohmann::json;
namespace m = msg::shell;

// Reads app.json's members by path; the first missing or mistyped one ends
// the reading with its path named.
class Reader {
 public:
  explicit Reader(const json& root) : root_(root) {}

  template <class T>
  T get(std::initializer_list<std::string_view> path) {
    const json* node = &root_;
    std::string where;
    for (auto key : path) {
      where += where.empty() ? std::string(key) : "." + std::string(key);
      if (!node->is_object() || !node->contains(key)) throw Missing{fill(m::kSettingMissing, {{"path", where}})};
      node = &(*node)[std::string(key)];
    }
    try {
      return node->get<T>();
    } catch (const json::exception&) {
      throw Missing{fill(m::kSettingWrongKind, {{"path", where}})};
    }
  }

  struct Missing {
    std::string what;
  };

 private:
  const json& root_;
};

}  // namespace

std::expected<ShellConfig, std::string> parse_config(std::string_view app_json) {
  const json root = json::parse(app_json, nullptr, false);
  if (root.is_discarded()) return std::unexpected(std::string(m::kSettingsNotJson));
  Reader r(root);
  ShellConfig c;
  try {
    auto& w = c.window;
    w.label = r.get<std::string>({"window", "label"});
    w.url = r.get<std::string>({"window", "url"});
    w.title = r.get<std::string>({"window", "title"});
    w.width = r.get<double>({"window", "width"});
    w.height = r.get<double>({"window", "height"});
    w.resizable = r.get<bool>({"window", "resizable"});
    w.centered = r.get<bool>({"window", "centered"});
    w.decorations = r.get<bool>({"window", "decorations"});
    w.visible = r.get<bool>({"window", "visible"});
    w.focus = r.get<bool>({"window", "focus"});
    w.maximizable = r.get<bool>({"window", "maximizable"});
    w.minimizable = r.get<bool>({"window", "minimizable"});
    w.closable = r.get<bool>({"window", "closable"});
    c.scheme = r.get<std::string>({"page", "scheme"});
    c.host = r.get<std::string>({"page", "host"});
    c.csp = r.get<std::string>({"security", "csp"});
    c.connect_origins = r.get<std::vector<std::string>>({"security", "connectOrigins"});
    std::vector<Grant> grants;
    const auto entries = r.get<std::vector<json>>({"security", "permissions"});
    for (const auto& entry : entries) {
      Reader g(entry);
      grants.push_back({g.get<std::vector<std::string>>({"windows"}), g.get<std::vector<std::string>>({"origins"}),
                        g.get<std::vector<std::string>>({"operations"}), g.get<std::string>({"openTargets"})});
    }
    auto permissions = PermissionSet::make(std::move(grants));
    if (!permissions) return std::unexpected(fill(m::kBadOpenTargets, {{"error", permissions.error()}}));
    c.permissions = std::move(*permissions);
  } catch (const Reader::Missing& missing) {
    return std::unexpected(missing.what);
  }
  if (c.window.width <= 0 || c.window.height <= 0) return std::unexpected(std::string(m::kWindowSize));
  return c;
}

}  // namespace corvanti::shell
