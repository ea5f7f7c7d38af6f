/*
 * Looks the first argument up in one static table and calls the matching function with the
 * arguments after it; the returned number becomes the exit status. The usage line and the help
 * text are built from the same table, so a new entry is callable and listed in both without
 * further changes. Arguments that a command does not take end in refuse_arguments, as an unknown
 * command does.
 */
#include "command_line.h"

#include <algorithm>

#include "account_commands.h"
#include "agent_main.h"
#include "platform/user_message.h"
#include "report_command.h"
#include "tavrolin/records/build_config.h"
#include "tavrolin/util/guard.h"

namespace tavrolin::app {
namespace {

// `pair`, `unpair` and `status` take no further argument.
template <const char* Name>
int account_command(const std::vector<std::string>& rest) {
  if (!rest.empty()) return refuse_arguments();
  // An empty result from run_account_command becomes 2, the status of a refusal.
  return run_account_command({Name}).value_or(2);
}

// A string literal cannot be a template argument for a `const char*`, so the names are arrays with
// static storage. The table uses the same arrays, which keeps the listed name and the one passed
// on equal.
constexpr char kPair[] = "pair";
constexpr char kUnpair[] = "unpair";
constexpr char kStatus[] = "status";

int print_version(const std::vector<std::string>& rest) {
  if (!rest.empty()) return refuse_arguments();
  platform::tell_user(std::string("tavrolin ") + build_config::VERSION, false);
  return 0;
}

int print_help(const std::vector<std::string>& rest) {
  if (!rest.empty()) return refuse_arguments();
  platform::tell_user(help_text(), false);
  return 0;
}

}  // namespace

const std::vector<Command>& commands() {
  static const std::vector<Command> table{
      {"--version", &print_version, "print the version"},
      {"--help", &print_help, "print this text"},
      {kPair, &account_command<kPair>, "connect this computer to your account (prints a sign-in address to open)"},
      {kUnpair, &account_command<kUnpair>, "forget this computer's connection to your account"},
      {kStatus, &account_command<kStatus>,
       "say whether this computer is paired, whether an agent is running on this data folder,\n"
       "its dashboard address and today's total"},
      {"report", &run_report,
       "print a table of your usage from the database: report [daily|weekly|monthly|projects|models|tools]\n"
       "[--since YYYY-MM-DD] [--until YYYY-MM-DD] [--json|--csv]; the last 30 days by day when no\n"
       "option is given"},
  };
  return table;
}

std::string help_text() {
  std::string text = usage_line() + "\n\n";
  text += "Without a command, runs the agent: the tray icon, the detection of AI coding tools' sessions and the\n";
  text += "local dashboard. Another agent on the same data folder shows the figures and leaves the recording to\n";
  text += "the first.\n\n";
  // The longest name sets the column: with "--version" (9 characters), "pair" gets 9 - 4 + 3 = 8
  // spaces and its description starts at column 14.
  std::size_t width = 0;
  for (const Command& command : commands()) width = std::max(width, command.name.size());
  for (const Command& command : commands()) {
    text += "  " + std::string(command.name) + std::string(width - command.name.size() + 3, ' ');
    // A description's further lines start under its first.
    for (char c : command.what) {
      text += c;
      // width + 5 is the indent of two plus the gap of three.
      if (c == '\n') text += std::string(width + 5, ' ');
    }
    text += "\n";
  }
  text.pop_back();  // tell_user ends the last line
  return text;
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
    // The check for empty `args` above makes front() and begin() + 1 valid.
    if (args.front() == command.name) return command.run({args.begin() + 1, args.end()});
  }
  return refuse_arguments();
}

}  // namespace tavrolin::app
