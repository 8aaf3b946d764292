// The data volume's texts, byte for byte.
// "{name}" marks a value filled in at run time (see core/format.hpp).
#pragma once

#include <string_view>

// Data volume selection, for the container that mounts it.
namespace corvanti::msg::container {
inline constexpr std::string_view kVolumeGuard =
    "Data-preservation assertion failed: about to mount '{chosen}' but an existing corvanti volume "
    "'{found}' already contains your data. Refusing to continue to avoid orphaning your databases / "
    "machine ID / account. Rerun with the matching volume, or contact support.";
inline constexpr std::string_view kVolumeInUse = "[installer] data volume in use: {volume} (preserved across updates)";
}  // namespace corvanti::msg::container
