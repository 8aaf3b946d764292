// The installer as a WebDriver session drives it, for the wizard test: the
// shipped page, the same platform object and command table as
// corvanti-installer, with the view open to automation. The installer itself
// never opens its view to automation: any local process that can reach the
// automation port could then click through it.
#include "app/commands.hpp"
#include "shell/built_in.hpp"
#include "shell/gtk/window.hpp"

int main(int argc, char** argv) {
  const corvanti::CommandTable table = corvanti::build_command_table();
  return corvanti::shell::run_gtk_window(argc, argv, table,
                                         {.assets = corvanti::shell::page_assets(),
                                          .script = corvanti::shell::platform_object_script(),
                                          .console_to_stderr = true,
                                          .allow_automation = true,
                                          .updates = corvanti::shell::built_in_updates});
}
