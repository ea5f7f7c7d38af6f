// Entry point on Linux: the agent in the foreground (SIGINT or SIGTERM quits),
// or one of the commands of command_line.h.
#include <csignal>

#include "command_line.h"

int main(int argc, char** argv) {
  // A file-size limit (ulimit -f) would otherwise end the process at the
  // write that passes it; ignored, that write fails with EFBIG and is handled
  // like a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  return tavrolin::app::run_command_line({argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0)});
}
