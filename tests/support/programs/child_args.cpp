// Prints each argument on its own line between brackets, so a test sees exactly how the
// arguments arrived (as UTF-8, also on Windows, where they are read from the wide command line).
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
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
    int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), size, nullptr, nullptr);
    std::printf("[%s]\n", arg.c_str());
  }
  LocalFree(wide);
#else
  for (int i = 1; i < argc; ++i) std::printf("[%s]\n", argv[i]);
#endif
  return 0;
}
