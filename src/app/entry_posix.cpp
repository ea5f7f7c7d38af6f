// Entry point on Linux: the agent in the foreground; SIGINT or SIGTERM quits.
#include <string>
#include <vector>

#include "account_commands.h"
#include "agent_main.h"

int main(int argc, char** argv) {
  if (auto code = tavrolin::app::run_account_command(std::vector<std::string>(argv + 1, argv + argc))) return *code;
  return tavrolin::app::agent_main();
}
