#include "commands/machine.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <system_error>

#include "commands/document.hpp"
#include "commands/document_texts.hpp"
#include "commands/machine_texts.hpp"
#include "commands/runner.hpp"
#include "commands/volume.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "json/strict.hpp"
#include "platform/platform.hpp"

namespace corvanti::machine {

namespace fs = std::filesystem;
namespace m = msg::machine;

namespace {

// The data volumes that may hold the id, in the order they are read: the
// first two known names.
constexpr std::array<std::string_view, 2> kIdVolumes{volume::kKnownVolumes[0], volume::kKnownVolumes[1]};

// Taken while `.machine_id` and wrapper.json are checked and written.
constexpr std::string_view kIdentityLock = ".machine_id.lock";

// Present while a new id is being written to `.machine_id` and wrapper.json.
// A run killed in between leaves it, and the id it may have left in
// `.machine_id` alone is then not taken for an existing one: the next run
// makes a new id for both files.
constexpr std::string_view kWritingMark = ".machine_id.writing";

}  // namespace

// ---- the id's sources --------------------------------------------------------

std::optional<fs::path> config_folder(const platform::Folders& folders) {
  if (!folders.profile) return std::nullopt;
  return *folders.profile / ".corvanti";
}

std::optional<std::string> volume_machine_id(std::string_view volume) {
  if (!volume::volume_exists(volume)) return std::nullopt;
  const std::string mount = std::string(volume) + ":/data:ro";
  auto run = run_program("docker", {"run", "--rm", "-v", mount, "alpine", "cat", "/data/.machine_id"});
  if (!run || !run->succeeded()) return std::nullopt;
  const std::string_view id = trim(run->stdout_text);
  if (!is_machine_id(id)) return std::nullopt;
  return std::string(id);
}

namespace {

// A name beside wrapper.json that nothing (not even a dangling link) uses yet.
fs::path free_name_beside(const fs::path& p) {
  auto taken = [](const fs::path& candidate) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(candidate, ec));
  };
  fs::path candidate = p;
  candidate += ".invalid";
  for (int n = 1; taken(candidate); ++n) {
    candidate = p;
    candidate += ".invalid." + std::to_string(n);
  }
  return candidate;
}

std::unexpected<std::string> read_failed(const fs::path& path, std::string_view error) {
  return std::unexpected(fill(msg::documents::kReadFailed, {{"path", platform::path_text(path)}, {"error", error}}));
}

std::unexpected<std::string> write_failed(const fs::path& path, std::string_view error) {
  return std::unexpected(fill(m::kWriteFailed, {{"path", platform::path_text(path)}, {"error", error}}));
}

// `.machine_id` as it is: nothing when it is missing, else its text.
std::expected<std::optional<std::string>, std::string> read_local_id(const fs::path& id_file) {
  if (!document::item_exists(id_file)) return std::nullopt;
  auto text = document::read_text(id_file);
  if (!text) return read_failed(id_file, text.error());
  return std::move(*text);
}

// The id that text holds, if it holds one.
std::optional<std::string> id_in(const std::optional<std::string>& text) {
  if (!text || !is_machine_id(trim(*text))) return std::nullopt;
  return std::string(trim(*text));
}

// wrapper.json as the base for a new id: its value when it holds JSON, else
// an empty object.
struct WrapperBase {
  Json value = Json::object();
  std::optional<std::string> unusable;  // why the file there cannot be used; it is kept aside
};

std::expected<WrapperBase, std::string> load_wrapper(const fs::path& wrapper) {
  if (!document::item_exists(wrapper)) return WrapperBase{};
  auto text = document::read_text(wrapper);
  if (!text) {
    // A folder, named pipe or device there is not a file the installer made:
    // it is reported and left where it is.
    std::error_code ec;
    if (!fs::is_regular_file(wrapper, ec)) return read_failed(wrapper, text.error());
    return WrapperBase{Json::object(), std::move(text.error())};
  }
  const std::string_view body = trim(*text);
  if (body.empty()) return WrapperBase{};
  auto value = strict_json::parse(body, *text);
  if (!value) return WrapperBase{Json::object(), std::move(value.error())};
  return WrapperBase{std::move(*value), std::nullopt};
}

// Writes wrapper.json, first keeping an unusable one under a name of its own.
// On failure the kept file is put back, so nothing has changed.
std::expected<void, std::string> write_wrapper(const fs::path& wrapper, const WrapperBase& base, std::string_view text,
                                               LogSink& log) {
  std::optional<fs::path> kept;
  if (base.unusable) {
    kept = free_name_beside(wrapper);
    std::error_code ec;
    fs::rename(wrapper, *kept, ec);
    if (ec) return write_failed(wrapper, ec.message());
  }
  if (auto written = platform::replace_file(wrapper, text); !written) {
    std::error_code ec;
    if (kept) fs::rename(*kept, wrapper, ec);
    return write_failed(wrapper, written.error());
  }
  if (kept) log.note(fill(m::kWrapperKept, {{"path", platform::path_text(*kept)}, {"reason", *base.unusable}}));
  return {};
}

// Puts `.machine_id` back as it was before this run wrote it: an id left there
// without wrapper.json would be taken by the next run for an existing one.
void restore_local_id(const fs::path& id_file, const std::optional<std::string>& before) {
  if (before) {
    (void)platform::replace_file(id_file, *before);
    return;
  }
  std::error_code ec;
  const bool link = fs::is_symlink(fs::symlink_status(id_file, ec));
  fs::remove(link ? fs::canonical(id_file, ec) : id_file, ec);  // a link stays, the file made through it goes
}

// A new id in `.machine_id` and then in wrapper.json, or in neither. `before`
// is `.machine_id` as it is now.
std::expected<std::string, std::string> make_new_id(const fs::path& id_file, const fs::path& wrapper,
                                                    const std::optional<std::string>& before, LogSink& log) {
  auto base = load_wrapper(wrapper);
  if (!base) return std::unexpected(base.error());
  const std::string id = new_machine_id();
  // Only an object gets the id; any other JSON value is written back as it was.
  if (base->value.is_object()) base->value["machineId"] = id;
  auto text = strict_json::render(base->value);
  if (!text) return std::unexpected(fill(m::kSerializeFailed, {{"error", text.error()}}));
  const fs::path mark = id_file.parent_path() / kWritingMark;
  // A mark left by a killed run stays when this run fails too.
  const bool marked_before = document::item_exists(mark);
  if (auto marked = platform::replace_file(mark, id); !marked) return write_failed(id_file, marked.error());
  auto unmark = [&] {
    std::error_code ec;
    fs::remove(mark, ec);
  };
  if (auto written = platform::replace_file(id_file, id); !written) {
    if (!marked_before) unmark();
    return write_failed(id_file, written.error());
  }
  if (auto written = write_wrapper(wrapper, *base, *text, log); !written) {
    restore_local_id(id_file, before);
    if (!marked_before) unmark();
    return std::unexpected(written.error());
  }
  unmark();
  return id;
}

// True when a run was killed while writing a new id (see kWritingMark).
bool interrupted(const fs::path& folder) { return document::item_exists(folder / kWritingMark); }

}  // namespace

Record to_record(const MachineIdentity& identity) {
  Record r = Record::object();
  r["machine_id"] = identity.machine_id;
  r["config_path"] = identity.config_path;
  r["is_new"] = identity.is_new;
  return r;
}

bool is_machine_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string new_machine_id() {
  std::array<std::byte, 32> bytes{};
  platform::random_bytes(bytes);
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string id;
  // 256 is a multiple of 16: the low four bits of a uniform byte are uniform.
  for (const std::byte b : bytes) id.push_back(kDigits[std::to_integer<unsigned>(b) & 0x0Fu]);
  return id;
}

std::expected<MachineIdentity, std::string> generate_machine_id(const platform::Folders& folders, LogSink& log) {
  const auto folder = config_folder(folders);
  if (!folder) return std::unexpected(std::string(m::kNoHome));
  const fs::path id_file = *folder / ".machine_id";
  const fs::path wrapper = *folder / "wrapper.json";
  const fs::path lock_file = *folder / kIdentityLock;
  const std::string config_path = platform::path_text(wrapper);

  for (const auto volume : kIdVolumes) {
    if (auto id = volume_machine_id(volume)) {
      // The local copy follows the volume; failing to refresh it changes nothing.
      if (platform::create_folders(*folder)) {
        if (auto lock = platform::FileLock::take(lock_file)) (void)platform::replace_file(id_file, *id);
      }
      return MachineIdentity{*id, config_path, false};
    }
  }

  auto local = read_local_id(id_file);
  if (!local) return std::unexpected(local.error());
  if (auto id = id_in(*local); id && !interrupted(*folder)) return MachineIdentity{*id, config_path, false};

  if (auto made = platform::create_folders(*folder); !made) {
    return std::unexpected(
        fill(msg::documents::kCreateFolderFailed, {{"folder", platform::path_text(*folder)}, {"error", made.error()}}));
  }
  // From here on one run at a time: two runs on a fresh profile must not each
  // make an id of their own.
  auto lock = document::take_lock(lock_file);
  if (!lock) return write_failed(id_file, lock.error());
  local = read_local_id(id_file);  // another run may have made the id meanwhile
  if (!local) return std::unexpected(local.error());
  if (auto id = id_in(*local); id && !interrupted(*folder)) return MachineIdentity{*id, config_path, false};
  auto id = make_new_id(id_file, wrapper, *local, log);
  if (!id) return std::unexpected(id.error());
  return MachineIdentity{std::move(*id), config_path, true};
}

std::expected<Json, std::string> corvanti_config(const platform::Folders& folders) {
  const auto folder = config_folder(folders);
  if (!folder) return std::unexpected(std::string(m::kNoHome));
  const fs::path wrapper = *folder / "wrapper.json";
  const std::string path = platform::path_text(wrapper);
  if (!document::item_exists(wrapper)) return std::unexpected(fill(m::kConfigNotFound, {{"path", path}}));
  auto text = document::read_text(wrapper);
  if (!text) return std::unexpected(fill(msg::documents::kReadFailed, {{"path", path}, {"error", text.error()}}));
  const std::string_view trimmed = trim(*text);
  if (trimmed.empty()) return std::unexpected(fill(m::kConfigEmpty, {{"path", path}}));
  auto value = strict_json::parse(trimmed, *text);
  if (!value) return std::unexpected(fill(m::kConfigInvalid, {{"path", path}, {"error", value.error()}}));
  return std::move(*value);
}

}  // namespace corvanti::machine
