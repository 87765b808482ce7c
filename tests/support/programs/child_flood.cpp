// child_flood <out|err|both> <bytes>: writes <bytes> of a known pattern (byte i is 'a' + i % 26)
// to the stream(s), then exits 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "child.hpp"

int main(int argc, char** argv) {
  child::binaryStdio();
  if (argc < 3) return 2;
  std::string which = argv[1];
  long long total = std::atoll(argv[2]);
  std::string block(26 * 4096, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
  auto flood = [&](FILE* f) {
    for (long long left = total; left > 0;) {
      std::size_t n = left < static_cast<long long>(block.size()) ? static_cast<std::size_t>(left) : block.size();
      if (std::fwrite(block.data(), 1, n, f) != n) std::exit(3);
      left -= static_cast<long long>(n);
    }
    std::fflush(f);
  };
  if (which == "out" || which == "both") flood(stdout);
  if (which == "err" || which == "both") flood(stderr);
  return 0;
}
