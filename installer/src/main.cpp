// corvanti-installer: the installer window over the command table.
#include "app/commands.hpp"
#include "shell/built_in.hpp"
#include "shell/gtk/window.hpp"

// Builds the table first and keeps it as a local until the window's run returns; that call's
// result becomes the exit code of the process.
int main(int argc, char** argv) {
  const corvanti::CommandTable table = corvanti::build_command_table();
  return corvanti::shell::run_gtk_window(argc, argv, table,
                                         {.assets = corvanti::shell::page_assets(),
                                          .script = corvanti::shell::platform_object_script(),
                                          .updates = corvanti::shell::built_in_updates});
}
