#include "command_line.h"

#include "agent_main.h"
#include "platform/user_message.h"
#include "tavrolin/records/build_config.h"

namespace tavrolin::app {
namespace {

int print_version(const std::vector<std::string>& rest) {
  if (!rest.empty()) return refuse_arguments();
  platform::tell_user(std::string("tavrolin ") + build_config::VERSION, false);
  return 0;
}

}  // namespace

const std::vector<Command>& commands() {
  // The account commands (pair, unpair, status) are added here.
  static const std::vector<Command> table{
      {"--version", &print_version},
  };
  return table;
}

std::string usage_line() {
  std::string line = "usage: tavrolin [";
  for (std::size_t i = 0; i < commands().size(); ++i) {
    if (i) line += " | ";
    line += commands()[i].name;
  }
  return line + "]";
}

int refuse_arguments() {
  platform::tell_user(usage_line(), true);
  return 2;
}

int run_command_line(const std::vector<std::string>& args) {
  if (args.empty()) return agent_main();
  for (const Command& command : commands()) {
    if (args.front() == command.name) return command.run({args.begin() + 1, args.end()});
  }
  return refuse_arguments();
}

}  // namespace tavrolin::app
