// The installer window on GTK 3 with a WebKitGTK view.
#pragma once

#include "app/command_table.hpp"
#include "shell/session.hpp"

namespace corvanti::shell {

// Opens the window and runs until it is closed; answers the process's exit
// status. When the window cannot be made (no display, broken settings) it
// writes the fatal text on standard error and answers 1.
int run_gtk_window(int argc, char** argv, const CommandTable& table, ShellOptions options);

}  // namespace corvanti::shell
