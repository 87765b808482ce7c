#pragma once
// The pieces of the ordered shutdown that have to keep within a time allowance: waiting for the
// background tasks, and deleting adb's folder while adb may still be letting go of it.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace app {

// The background tasks of start-up, each on a thread of its own. They end when the background
// context is cancelled; shutdown waits for them only within its allowance.
class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;
  // Joins every thread: call only after waitAll() said they ended, or the destructor waits.
  ~BackgroundTasks();

  void start(std::function<void()> task);
  // Waits until every task has returned or `limit` has passed on `clock`. True when all ended
  // (their threads are then joined).
  bool waitAll(base::Clock& clock, base::Duration limit);

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int running = 0;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
  std::vector<std::thread> threads_;
};

// Deletes `dir` and everything in it. On Windows an adb.exe that kill-server has just told to end
// can hold its files for a moment: a failed attempt is tried again every 100 ms on `clock` until
// `limit` has passed, and then the last error is returned. A folder that is not there is success.
base::Error removeFolder(const std::filesystem::path& dir, base::Clock& clock, base::Duration limit);

}  // namespace app
