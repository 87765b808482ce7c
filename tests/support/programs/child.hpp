#pragma once
// Shared by the test programs.
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace child {

inline long processId() {
#ifdef _WIN32
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

// Standard streams as bytes: the C runtime on Windows would turn "\n" into "\r\n".
inline void binaryStdio() {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

// Tells the test that the program is running: when CHILD_READY_PATH names a rendezvous (see
// support/processes.hpp), writes the process id and a newline to it.
inline void announceReady() {
  const char* path = std::getenv("CHILD_READY_PATH");
  if (!path || !*path) return;
  std::string line = std::to_string(processId()) + "\n";
#ifdef _WIN32
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(h);
#else
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)!write(fd, line.data(), line.size());
  close(fd);
#endif
}

}  // namespace child
