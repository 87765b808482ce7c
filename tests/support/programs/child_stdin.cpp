// Copies standard input to standard output until its end, then exits 0.
#include <cstdio>

#include "child.hpp"

int main() {
  child::binaryStdio();
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) {
    if (std::fwrite(buf, 1, n, stdout) != n) return 3;
  }
  return 0;
}
