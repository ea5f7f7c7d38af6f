// Entry point on Linux: the agent in the foreground; SIGINT or SIGTERM quits.
#include "agent_main.h"

int main() { return tavrolin::app::agent_main(); }
