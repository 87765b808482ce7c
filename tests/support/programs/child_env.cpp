// child_env NAME...: prints "NAME=value" for each name, or "NAME unset".
#include <cstdio>
#include <cstdlib>

#include "child.hpp"

int main(int argc, char** argv) {
  child::binaryStdio();
  for (int i = 1; i < argc; ++i) {
    const char* v = std::getenv(argv[i]);
    if (v) {
      std::printf("%s=%s\n", argv[i], v);
    } else {
      std::printf("%s unset\n", argv[i]);
    }
  }
  return 0;
}
