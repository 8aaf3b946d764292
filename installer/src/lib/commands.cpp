// The installer's complete command table, one registration per command family.
#include "commands/clients.hpp"
#include "commands/container.hpp"
#include "commands/docker_setup.hpp"
#include "commands/machine.hpp"
#include "commands/prereqs.hpp"
#include "lib/command_table.hpp"

namespace corvanti {

CommandTable build_command_table() {
  CommandTable table;
  prereqs::register_commands(table);
  docker_setup::register_commands(table);
  container::register_commands(table);
  machine::register_commands(table);
  clients::register_commands(table);
  return table;
}

}  // namespace corvanti
