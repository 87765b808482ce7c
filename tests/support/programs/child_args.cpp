// Prints each argument on its own line between brackets, so a test sees exactly how the
// arguments arrived (as UTF-8, also on Windows, where they are read from the wide command line).
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "platform/windows/win_text.hpp"
#endif

#include "child.hpp"

int main(int argc, char** argv) {
  child::binaryStdio();
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  for (int i = 1; i < n; ++i) {
    std::printf("[%s]\n", winplat::shownUtf8(wide[i]).c_str());
  }
  LocalFree(wide);
#else
  for (int i = 1; i < argc; ++i) std::printf("[%s]\n", argv[i]);
#endif
  return 0;
}
