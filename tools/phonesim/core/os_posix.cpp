// POSIX side of os.hpp. The build compiles every file of this folder, so the file guards itself.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "os.hpp"

namespace phonesim::os {

std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

// The result is copied into a string at once, because a later change to the environment may
// overwrite what getenv points at.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::filesystem::path selfPath() {
  std::error_code ec;
  // The error_code overload turns a failure, such as a system without /proc, into an empty path
  // instead of an exception.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

void binaryStdio() {}

std::string readStdin() {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    // A positive count is data, zero is the end of input, and an interrupted read is tried again.
    // Other errors, such as a closed descriptor, end the loop and keep what was read so far.
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return data;
}

std::string appendFile(const std::filesystem::path& path, const std::string& data) {
  // O_APPEND makes the kernel move to the end of the file as part of each write, so processes
  // logging at the same time do not overwrite each other's lines.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::strerror(errno);
  ssize_t n;
  // Only a write interrupted before it stored a byte is repeated. A short write is reported
  // instead, since a second write could land behind another process's line.
  do {
    n = ::write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  std::string why = n < 0 ? std::strerror(errno) : (static_cast<size_t>(n) != data.size() ? "short write" : "");
  ::close(fd);
  return why;
}

long processId() { return static_cast<long>(::getpid()); }

std::filesystem::path pathFromUtf8(const std::string& s) { return std::filesystem::path(s); }
std::string utf8(const std::filesystem::path& p) { return p.string(); }

// The source gives up the descriptor, or both destructors would close it.
FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = invalid; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = invalid;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

std::string FileLock::acquire(const std::filesystem::path& path) {
  // Needed before the open: flock belongs to the open file description, so locking the same file
  // again while still holding it would wait for ourselves forever.
  release();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::strerror(errno);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    std::string why = std::strerror(errno);
    ::close(fd);
    return why;
  }
  handle_ = fd;
  return {};
}

void FileLock::release() {
  if (handle_ == invalid) return;
  ::close(static_cast<int>(handle_));  // closing drops the flock
  handle_ = invalid;
}

std::string utcNow() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

void sleepMs(long long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void hangForever() {
  // pause returns after a signal handler has run, hence the loop.
  for (;;) ::pause();
}

}  // namespace phonesim::os

#endif  // !_WIN32
