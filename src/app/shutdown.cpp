/*
 * Runs tasks on their own threads and puts time limits on the waits of shutdown. Each task raises
 * a shared count before its thread starts and lowers it on return; waitAll sleeps until that count
 * is zero or a timer fires. removeFolder keeps to its limit through a context with a timeout.
 */
#include "app/shutdown.hpp"

#include "base/context.hpp"
#include "base/files.hpp"
#include "base/wait.hpp"

namespace app {

namespace fs = std::filesystem;

namespace {
constexpr base::Duration removeRetry = std::chrono::milliseconds(100);
}  // namespace

BackgroundTasks::~BackgroundTasks() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void BackgroundTasks::start(std::function<void()> task) {
  {
    // Counted here and not in the new thread, or waitAll could see zero before the task had begun.
    std::lock_guard lock(s_->mu);
    ++s_->running;
  }
  threads_.emplace_back([s = s_, task = std::move(task)] {
    task();
    {
      std::lock_guard lock(s->mu);
      --s->running;
    }
    s->cv.notify_all();
  });
}

bool BackgroundTasks::waitAll(base::Clock& clock, base::Duration limit) {
  // Shared with the callback, which may still run after this function has returned.
  auto late = std::make_shared<bool>(false);
  base::Timer timer = clock.afterFunc(limit, [s = s_, late] {
    {
      std::lock_guard lock(s->mu);
      *late = true;
    }
    s->cv.notify_all();
  });
  bool ended;
  {
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return s_->running == 0 || *late; });
    // The count decides, not the timer: tasks that end just as the limit passes still count as
    // ended.
    ended = s_->running == 0;
  }
  if (ended) {
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }
  return ended;
}

base::Error removeFolder(const fs::path& dir, base::Clock& clock, base::Duration limit) {
  if (dir.empty()) return base::Error();
  auto [ctx, cancel] = base::Context::withTimeout(base::Context::background(), clock, limit);
  for (;;) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!ec) return base::Error();
    // The sleep fails once the limit has passed. The deletion comes first in the loop, so even a
    // zero limit gets one attempt.
    if (base::sleep(ctx, clock, removeRetry)) return base::systemError("remove", dir, ec);
  }
}

}  // namespace app
