// The installer's complete command table, one registration per command family.
#include "commands/docker_setup.hpp"
#include "commands/prereqs.hpp"
#include "lib/command_table.hpp"

namespace corvanti {

CommandTable build_command_table() {
  CommandTable table;
  prereqs::register_commands(table);
  docker_setup::register_commands(table);
  return table;
}

}  // namespace corvanti
