// The installation's machine id and the local configuration folder
// `.corvanti` in the user's profile.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/log.hpp"
#include "platform/platform.hpp"

namespace corvanti::machine {

// The answer of generate_machine_id.
struct MachineIdentity {
  std::string machine_id;
  std::string config_path;  // wrapper.json, as text
  bool is_new = false;
};

Record to_record(const MachineIdentity& identity);

// 32 characters, each 0-9, a-f or A-F (the text is expected trimmed).
bool is_machine_id(std::string_view text);

// 32 lower-case hexadecimal characters from the system's strong random source.
std::string new_machine_id();

// The id kept in the data volume, then in `.corvanti/.machine_id`, else a new
// one (written to `.machine_id` and to wrapper.json's `machineId`).
// The local configuration folder is `.corvanti` in the profile folder.
std::expected<MachineIdentity, std::string> generate_machine_id(const platform::Folders& folders, LogSink& log);

// The id kept in a data volume, read through a read-only mount by a throwaway
// container. A volume that does not exist is not read: the mount would create
// it, empty, and the volume selection would then prefer that empty volume to
// the one holding the user's data.
std::optional<std::string> volume_machine_id(std::string_view volume);

// The local configuration folder, `.corvanti` in the profile folder.
std::optional<std::filesystem::path> config_folder(const platform::Folders& folders);

// The JSON value held in `.corvanti/wrapper.json`.
std::expected<Json, std::string> corvanti_config(const platform::Folders& folders);

}  // namespace corvanti::machine
