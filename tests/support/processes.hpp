#pragma once
// Rigs for tests that start real child processes.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace testing_support {

// A one-shot channel from a test program to the test: a FIFO on Linux, a named pipe on Windows.
// Hand path() to the program as CHILD_READY_PATH; it writes its process id (see
// programs/ready.hpp). receive() blocks until a line arrives, giving up after `limit` of real
// time so that a broken test fails instead of hanging.
class Rendezvous {
 public:
  Rendezvous();
  ~Rendezvous();
  Rendezvous(const Rendezvous&) = delete;
  Rendezvous& operator=(const Rendezvous&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  // The first line written, without its newline.
  base::Result<std::string> receive(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // receive() read as a process id; -1 on failure.
  long receivePid(std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  std::string path_;
  std::filesystem::path dir_;
  [[maybe_unused]] void* handle_ = nullptr;  // Windows: the pipe's server end (Linux has none)
};

// Waits (on the system's own exit notification, no polling) until process `pid` has ended.
// True when it ended (or no longer exists) within `limit`.
bool waitGone(long pid, std::chrono::milliseconds limit = std::chrono::seconds(20));
// Kills process `pid` outright (clean-up after a test).
void killProcess(long pid);

// Sets an environment variable of this process for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Points this process's temporary folder (TMPDIR; TMP and TEMP on Windows) at `dir` for one test.
class ScopedTempFolder {
 public:
  explicit ScopedTempFolder(const std::filesystem::path& dir);

 private:
  ScopedEnv tmpdir_;
  ScopedEnv tmp_;
  ScopedEnv temp_;
};

}  // namespace testing_support
