// child_exit <code>: prints "out 1" to standard output, "err 1" to standard error, "out 2",
// "err 2", flushing after each so the order is known, then exits with <code>.
#include <cstdio>
#include <cstdlib>

#include "child.hpp"

int main(int argc, char** argv) {
  child::binaryStdio();
  int code = argc > 1 ? std::atoi(argv[1]) : 0;
  const struct {
    FILE* f;
    const char* text;
  } lines[] = {{stdout, "out 1\n"}, {stderr, "err 1\n"}, {stdout, "out 2\n"}, {stderr, "err 2\n"}};
  for (const auto& l : lines) {
    std::fputs(l.text, l.f);
    std::fflush(l.f);
  }
  return code;
}
