#include "command_line.h"

#include "account_commands.h"
#include "agent_main.h"
#include "platform/user_message.h"
#include "tavrolin/records/build_config.h"
#include "tavrolin/util/guard.h"

namespace tavrolin::app {
namespace {

// `pair`, `unpair` and `status` take no further argument.
template <const char* Name>
int account_command(const std::vector<std::string>& rest) {
  if (!rest.empty()) return refuse_arguments();
  return run_account_command({Name}).value_or(2);
}

constexpr char kPair[] = "pair";
constexpr char kUnpair[] = "unpair";
constexpr char kStatus[] = "status";

int print_version(const std::vector<std::string>& rest) {
  if (!rest.empty()) return refuse_arguments();
  platform::tell_user(std::string("tavrolin ") + build_config::VERSION, false);
  return 0;
}

}  // namespace

const std::vector<Command>& commands() {
  static const std::vector<Command> table{
      {"--version", &print_version},
      {kPair, &account_command<kPair>},
      {kUnpair, &account_command<kUnpair>},
      {kStatus, &account_command<kStatus>},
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
  util::make_allocation_failure_fatal();
  if (args.empty()) return agent_main();
  for (const Command& command : commands()) {
    if (args.front() == command.name) return command.run({args.begin() + 1, args.end()});
  }
  return refuse_arguments();
}

}  // namespace tavrolin::app
