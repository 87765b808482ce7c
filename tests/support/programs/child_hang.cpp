// Says "waiting", announces itself, then never ends on its own. Arguments are ignored.
#include <chrono>
#include <cstdio>
#include <thread>

#include "child.hpp"

int main() {
  child::binaryStdio();
  std::fputs("waiting\n", stdout);
  std::fflush(stdout);
  child::announceReady();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
