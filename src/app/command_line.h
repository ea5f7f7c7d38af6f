// What the program does with its arguments: none starts the agent; the first
// one names a command from a small table (--version, --help, the account
// commands and the report); anything else is refused with a one-line usage.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrolin::app {

// One known first argument and what it runs with the arguments after it;
// returns the exit status.
struct Command {
  std::string_view name;
  int (*run)(const std::vector<std::string>& rest);
  std::string_view what;  // what it does, for --help
};

// The known commands, in the order the usage line lists them.
const std::vector<Command>& commands();
// "usage: tavrolin [--version | ...]" built from the table.
std::string usage_line();
// The usage line, what the program does without a command, and one line
// per command saying what it does.
std::string help_text();
// Refuses with the usage line; returns the exit status of a refusal (2).
int refuse_arguments();
// The program's body: `args` without the program name (UTF-8).
int run_command_line(const std::vector<std::string>& args);

}  // namespace tavrolin::app
