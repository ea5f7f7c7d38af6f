// Entry point on Linux: the agent in the foreground (SIGINT or SIGTERM quits),
// or one of the commands of command_line.h.
#include "command_line.h"

int main(int argc, char** argv) {
  return tavrolin::app::run_command_line({argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0)});
}
