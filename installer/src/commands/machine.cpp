#include "commands/machine.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <system_error>

#include "commands/runner.hpp"
#include "commands/volume.hpp"
#include "core/document.hpp"
#include "core/format.hpp"
#include "core/messages.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace corvanti::machine {

namespace fs = std::filesystem;
namespace m = msg::machine;

namespace {

// The data volumes that may hold the id, in the order they are read: the
// first two known names.
constexpr std::array<std::string_view, 2> kIdVolumes{volume::kKnownVolumes[0], volume::kKnownVolumes[1]};

std::string s(std::string_view v) { return std::string(v); }

// ---- the id's sources --------------------------------------------------------

std::optional<fs::path> config_folder(const platform::Folders& folders) {
  if (!folders.profile) return std::nullopt;
  return *folders.profile / ".corvanti";
}

// The id kept in a data volume. A volume that does not exist is not read: the
// mount would create it, empty, and the volume selection would then prefer
// that empty volume to the one holding the user's data.
std::optional<std::string> volume_machine_id(std::string_view volume) {
  if (!volume::volume_exists(volume)) return std::nullopt;
  auto run = run_program("docker", {"run", "--rm", "-v", s(volume) + ":/data:ro", "alpine", "cat", "/data/.machine_id"});
  if (!run || !run->succeeded()) return std::nullopt;
  const std::string_view id = trim(run->stdout_text);
  if (!is_machine_id(id)) return std::nullopt;
  return s(id);
}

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

// wrapper.json as the base for a new id: its value when it holds JSON, else an
// empty object. A file that exists but cannot be used is moved aside first, so
// that writing the new one loses nothing.
std::expected<Json, std::string> load_wrapper(const fs::path& wrapper, LogSink& log) {
  if (!document::item_exists(wrapper)) return Json::object();
  std::string reason;
  if (auto text = document::read_text(wrapper); !text) {
    reason = text.error();
  } else if (trim(*text).empty()) {
    return Json::object();
  } else if (auto value = document::parse_strict(trim(*text)); !value) {
    reason = value.error();
  } else {
    return std::move(*value);
  }
  const fs::path kept = free_name_beside(wrapper);
  std::error_code ec;
  fs::rename(wrapper, kept, ec);
  if (ec) return std::unexpected(fill(m::kWriteFailed, {{"path", platform::path_text(wrapper)}, {"error", ec.message()}}));
  log.note(fill(m::kWrapperKept, {{"path", platform::path_text(kept)}, {"reason", reason}}));
  return Json::object();
}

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
  if (!folder) return std::unexpected(s(m::kNoHome));
  const fs::path id_file = *folder / ".machine_id";
  const fs::path wrapper = *folder / "wrapper.json";
  const std::string config_path = platform::path_text(wrapper);

  for (const auto volume : kIdVolumes) {
    if (auto id = volume_machine_id(volume)) {
      // The local copy follows the volume; failing to refresh it changes nothing.
      if (platform::create_folders(*folder)) (void)platform::replace_file(id_file, *id);
      return MachineIdentity{*id, config_path, false};
    }
  }

  if (document::item_exists(id_file)) {
    auto text = document::read_text(id_file);
    if (!text) {
      return std::unexpected(
          fill(msg::documents::kReadFailed, {{"path", platform::path_text(id_file)}, {"error", text.error()}}));
    }
    if (const std::string_view id = trim(*text); is_machine_id(id)) return MachineIdentity{s(id), config_path, false};
  }

  const std::string id = new_machine_id();
  if (auto made = platform::create_folders(*folder); !made) {
    return std::unexpected(
        fill(msg::documents::kCreateFolderFailed, {{"folder", platform::path_text(*folder)}, {"error", made.error()}}));
  }
  if (auto written = platform::replace_file(id_file, id); !written) {
    return std::unexpected(fill(m::kWriteFailed, {{"path", platform::path_text(id_file)}, {"error", written.error()}}));
  }
  auto value = load_wrapper(wrapper, log);
  if (!value) return std::unexpected(value.error());
  // Only an object gets the id; any other JSON value is written back as it was.
  if (value->is_object()) (*value)["machineId"] = id;
  auto text = document::render(*value);
  if (!text) return std::unexpected(fill(m::kSerializeFailed, {{"error", text.error()}}));
  if (auto written = platform::replace_file(wrapper, *text); !written) {
    return std::unexpected(fill(m::kWriteFailed, {{"path", config_path}, {"error", written.error()}}));
  }
  return MachineIdentity{id, config_path, true};
}

std::expected<Json, std::string> corvanti_config(const platform::Folders& folders) {
  const auto folder = config_folder(folders);
  if (!folder) return std::unexpected(s(m::kNoHome));
  const fs::path wrapper = *folder / "wrapper.json";
  const std::string path = platform::path_text(wrapper);
  if (!document::item_exists(wrapper)) return std::unexpected(fill(m::kConfigNotFound, {{"path", path}}));
  auto text = document::read_text(wrapper);
  if (!text) return std::unexpected(fill(msg::documents::kReadFailed, {{"path", path}, {"error", text.error()}}));
  const std::string_view trimmed = trim(*text);
  if (trimmed.empty()) return std::unexpected(fill(m::kConfigEmpty, {{"path", path}}));
  auto value = document::parse_strict(trimmed);
  if (!value) return std::unexpected(fill(m::kConfigInvalid, {{"path", path}, {"error", value.error()}}));
  return std::move(*value);
}

}  // namespace corvanti::machine
