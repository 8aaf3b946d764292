// corvanti-cli: the installer's commands from a terminal.
//
//   corvanti-cli list                   the registered command names, one a line
//   corvanti-cli call NAME [ARGS_JSON]  run one command; ARGS_JSON defaults to {}
//
// Exit status of `call`: 0 with the result JSON on one line on stdout; 1 with
// the command's error text on stderr; 2 when the call is refused (unknown
// command, undecodable arguments) and nothing ran.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "app/commands.hpp"

namespace {

int usage() {
  std::cerr << "usage: corvanti-cli list\n"
               "       corvanti-cli call NAME [ARGS_JSON]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view verb = argv[1];
  const corvanti::CommandTable table = corvanti::build_command_table();
  if (verb == "list" && argc == 2) {
    for (const auto& name : table.names()) std::cout << name << '\n';
    return 0;
  }
  if (verb != "call" || argc < 3 || argc > 4) return usage();
  const corvanti::Answer answer = table.call(argv[2], argc == 4 ? std::string_view(argv[3]) : "{}");
  switch (answer.kind) {
    case corvanti::Answer::Kind::Success:
      std::cout << answer.text << '\n';
      return 0;
    case corvanti::Answer::Kind::Failure:
      std::cerr << answer.text << '\n';
      return 1;
    case corvanti::Answer::Kind::Refusal:
      std::cerr << answer.text << '\n';
      return 2;
  }
  return 2;
}
