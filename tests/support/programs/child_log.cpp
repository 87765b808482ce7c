// child_log ARGS...: appends its arguments, joined by single spaces, as one line to the file that
// CHILD_LOG_PATH names (nothing when it is unset), then exits 0. Standing in for adb, it lets a
// test count every run, also runs made by other processes at the same moment.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  line += '\n';
  const char* path = std::getenv("CHILD_LOG_PATH");
  if (!path || !*path) return 0;
  // One write in append mode, so lines of runs at the same moment do not mix.
  std::FILE* f = std::fopen(path, "ab");
  if (!f) return 3;
  bool written = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  return std::fclose(f) == 0 && written ? 0 : 3;
}
