// Docker's answers about the container, on any output (decoded to UTF-8 as
// every program's output is): the state object and the mount list never
// crash the reader or its typed form, errors can be shown, and the data
// volume found in a mount list is a named mount at /data.
#include "commands/container.hpp"
#include "core/text.hpp"
#include "fuzz_support.hpp"

using namespace corvanti;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string output = to_valid_utf8(fuzz::as_text(data, size));

  auto state = container::parse_state(output);
  if (!state) {
    fuzz::require(is_valid_utf8(state.error()), "an error text is UTF-8", state.error());
  } else {
    // The page gets the value as JSON text.
    (void)state->dump(-1, ' ', false, Json::error_handler_t::strict);
    // Typed, any state answers a kind and keeps the object as it was.
    const Json docker = *state;
    const container::ContainerState typed = container::state_of(std::move(*state));
    fuzz::require(typed.exists() && typed.docker == docker, "a state read is a container, kept whole", docker.dump());
  }

  if (auto mounts = container::parse_mounts(output)) {
    fuzz::require(mounts->is_array(), "the mounts are a list");
    for (const auto& mount : *mounts) {
      fuzz::require(mount.is_object() && mount["Destination"].is_string() && mount["Name"].is_string(),
                    "each mount is an object with a destination and a name", mount.dump());
    }
    if (auto volume = container::data_volume_of(*mounts)) {
      bool named_at_data = false;
      for (const auto& mount : *mounts) {
        named_at_data = named_at_data || (mount["Destination"] == "/data" && mount["Name"] == *volume);
      }
      fuzz::require(!volume->empty() && named_at_data, "the data volume is a named mount at /data", *volume);
    }
  }
  return 0;
}
