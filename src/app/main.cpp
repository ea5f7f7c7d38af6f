// Entry point of the agent.
#include <cstdio>

int main() {
  std::puts("tavrolin: built; nothing else runs yet");
  return 0;
}
