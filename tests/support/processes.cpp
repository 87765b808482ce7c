/*
 * Lets a test learn that a child process is ready, wait for a process to end or kill it by id, and
 * override environment variables for a scope. The channel, the process calls and the variable
 * handling exist twice, for Windows and for POSIX, while the code after the platform split is
 * shared and builds on either version. A rendezvous creates its pipe on construction, so the
 * object must exist before its path is handed to a program.
 */
#include "support/processes.hpp"

#include <atomic>
#include <cstdlib>

#include "support/paths.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/win_text.hpp"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace testing_support {

#ifdef _WIN32

// The process id separates test programs running at once and the counter separates objects within
// one. Overlapped mode is what lets receive() put a time limit on connecting and reading.
Rendezvous::Rendezvous() {
  static std::atomic<unsigned> counter{0};
  path_ = "\\\\.\\pipe\\station-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
  handle_ = CreateNamedPipeW(winplat::toWide(path_).value().c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                             PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
}

Rendezvous::~Rendezvous() {
  if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

base::Result<std::string> Rendezvous::receive(std::chrono::milliseconds limit) {
  if (!handle_ || handle_ == INVALID_HANDLE_VALUE) return base::Error("rendezvous pipe not made");
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::string line;
  BOOL connected = ConnectNamedPipe(handle_, &ov);
  // A program may open the pipe before ConnectNamedPipe is called; the call then fails with
  // ERROR_PIPE_CONNECTED, which counts as success here.
  DWORD err = connected ? ERROR_PIPE_CONNECTED : GetLastError();
  if (err == ERROR_IO_PENDING) {
    if (WaitForSingleObject(ov.hEvent, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
      CancelIoEx(handle_, &ov);
      CloseHandle(ov.hEvent);
      return base::Error("no program came to the rendezvous");
    }
  } else if (err != ERROR_PIPE_CONNECTED) {
    CloseHandle(ov.hEvent);
    return base::Error("rendezvous connect failed");
  }
  for (;;) {
    char buf[64];
    DWORD n = 0;
    ResetEvent(ov.hEvent);
    if (!ReadFile(handle_, buf, sizeof buf, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) break;
    if (WaitForSingleObject(ov.hEvent, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
      CancelIoEx(handle_, &ov);
      break;
    }
    if (!GetOverlappedResult(handle_, &ov, &n, FALSE) || n == 0) break;
    line.append(buf, n);
    // A line may arrive in pieces, so reading goes on until a newline shows up; anything after it
    // is dropped.
    if (line.find('\n') != std::string::npos) break;
  }
  CloseHandle(ov.hEvent);
  DisconnectNamedPipe(handle_);  // ready for the next program
  auto nl = line.find('\n');
  if (nl == std::string::npos) return base::Error("the program left the rendezvous without a line");
  return line.substr(0, nl);
}

bool waitGone(long pid, std::chrono::milliseconds limit) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return true;
  bool gone = WaitForSingleObject(h, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  CloseHandle(h);
  return gone;
}

void killProcess(long pid) {
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (!h) return;
  TerminateProcess(h, 1);
  CloseHandle(h);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  // The old value is copied before the variable is set, since the pointer from getenv may not
  // survive the change.
  if (const char* v = std::getenv(name_.c_str())) {
    had_ = true;
    old_ = v;
  }
  _putenv_s(name_.c_str(), value.c_str());
}

// On Windows, setting an empty value removes the variable, which restores the unset state.
ScopedEnv::~ScopedEnv() { _putenv_s(name_.c_str(), had_ ? old_.c_str() : ""); }

#else

Rendezvous::Rendezvous() : dir_(tempDir("rendezvous")) {
  path_ = (dir_ / "ready").string();
  ::mkfifo(path_.c_str(), 0600);
}

Rendezvous::~Rendezvous() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

base::Result<std::string> Rendezvous::receive(std::chrono::milliseconds limit) {
  // Non-blocking open: a FIFO with no writer yet does not report a hang-up, so poll waits for
  // the program's line.
  int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return base::Error("rendezvous open failed");
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos) {
    // One deadline covers the whole line: with a limit of 20 s, a first piece after 15 s leaves 5
    // s for the rest.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[64];
    ssize_t n = ::read(fd, buf, sizeof buf);
    // Zero means the writer closed its end; a line still lacking its newline is then reported as
    // an error.
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto nl = line.find('\n');
  if (nl == std::string::npos) return base::Error("no program came to the rendezvous");
  return line.substr(0, nl);
}

bool waitGone(long pid, std::chrono::milliseconds limit) {
  // A pidfd becomes readable when its process terminates, and it works for processes that are not
  // children of this one.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  // ESRCH means the process no longer exists and counts as gone; any other failure gives false.
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  bool gone = ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
  ::close(fd);
  return gone;
}

// Returns once the signal is sent, so use waitGone() to know the process has ended. The id must be
// positive, because kill() takes zero and negative values as groups of processes.
void killProcess(long pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) {
    had_ = true;
    old_ = v;
  }
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  // had_ keeps a variable that was set but empty apart from one that was not set.
  if (had_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

#endif

long Rendezvous::receivePid(std::chrono::milliseconds limit) {
  auto line = receive(limit);
  if (!line.ok()) return -1;
  // stol throws when the line does not start with a number or the number is out of range; both
  // become -1.
  try {
    return std::stol(*line);
  } catch (...) {
    return -1;
  }
}

ScopedTempFolder::ScopedTempFolder(const std::filesystem::path& dir)
    : tmpdir_("TMPDIR", dir.string()), tmp_("TMP", dir.string()), temp_("TEMP", dir.string()) {}

}  // namespace testing_support
