#pragma once
// The few operating-system services the phone simulator needs, one implementation per system
// (os_posix.cpp, os_windows.cpp; each file compiles to nothing on the other system).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace phonesim::os {

// The program's arguments as UTF-8, without the program name. On Windows they are read from the
// wide command line, so non-ASCII paths survive whatever the console code page is.
std::vector<std::string> arguments(int argc, char** argv);

// An environment variable as UTF-8; nullopt when it is not set (an empty value is returned).
std::optional<std::string> env(const char* name);

// Full path of the running executable.
std::filesystem::path selfPath();

// Standard input, output and error pass bytes unchanged (no CRLF translation on Windows).
void binaryStdio();

// Reads standard input to its end. Returns what could be read; a closed or absent input is "".
std::string readStdin();

// Appends data to the file (created when missing) with one write, so that a process killed at
// any moment leaves either the whole line or nothing. Empty string on success, else the reason.
std::string appendFile(const std::filesystem::path& path, const std::string& data);

// The process id, for the call log.
long processId();

// A path made from UTF-8 text, and the other way round.
std::filesystem::path pathFromUtf8(const std::string& s);
std::string utf8(const std::filesystem::path& p);

// An exclusive lock on a file, held until destruction, shared with every other phonesim process
// that locks the same file. The operating system drops it when the process dies, so a simulator
// killed in the middle of a call never leaves the others waiting.
class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock();

  // Creates the file when missing and blocks until the lock is held. Empty string on success,
  // otherwise the system's words for the failure.
  std::string acquire(const std::filesystem::path& path);
  void release();
  bool held() const { return handle_ != invalid; }

 private:
  static constexpr long long invalid = -1;
  long long handle_ = invalid;
};

// The current time in UTC as 2024-01-31T12:00:00.000Z, for the call log.
std::string utcNow();

// Sleeps the calling thread (real time: the simulator is an outside program that a test starts
// on purpose to be slow).
void sleepMs(long long ms);

// Never returns: the process sleeps until something kills it.
[[noreturn]] void hangForever();

}  // namespace phonesim::os
