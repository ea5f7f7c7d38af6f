// Entry point on Linux: the agent in the foreground; SIGINT or SIGTERM quits.
#include <csignal>

#include "agent_main.h"

int main() {
  // A file-size limit (ulimit -f) would otherwise end the process at the
  // write that passes it; ignored, that write fails with EFBIG and is handled
  // like a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  return tavrolin::app::agent_main();
}
