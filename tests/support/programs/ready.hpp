#pragma once
// Lets a test program tell the test that it is running: when CHILD_READY_PATH names a rendezvous
// (see support/rendezvous.hpp), the program writes its process id and a newline to it.
#include <cstdlib>
#include <string>

#ifdef _WIN32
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
