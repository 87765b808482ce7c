/*
 * Carries a stop request from whichever thread notices it to the threads that act on it, and the
 * news of a finished shutdown back. The reason and the finished flag share one mutex and one
 * condition variable; both are set once and never cleared, so a thread that starts waiting late
 * still sees them. The reason also sets how long shutdown may take.
 */
#include "app/stop.hpp"

#include "base/clock.hpp"

namespace app {

std::string_view stopReasonText(StopReason why) {
  // There is no default case, so compilers that check enum switches can point out a new reason
  // without a text; the return below covers values outside the enum.
  switch (why) {
    case StopReason::interrupt: return "Ctrl+C";
    case StopReason::terminate: return "asked to end";
    case StopReason::hangUp: return "the terminal went away";
    case StopReason::consoleClosed: return "the console was closed";
    case StopReason::endSession: return "the dealer is logging off or the computer is shutting down";
    case StopReason::window: return "the window was closed";
    case StopReason::displayLost: return "the display went away";
    case StopReason::closeAsked: return "another start asked this copy to close";
  }
  return "asked to end";
}

base::Duration shutdownAllowance(StopReason why) {
  switch (why) {
    case StopReason::consoleClosed:
    case StopReason::endSession:
      return std::chrono::seconds(4);
    default:
      return std::chrono::seconds(13);
  }
}

void StopRequests::request(StopReason why) {
  {
    std::lock_guard lock(s_->mu);
    // A later request changes nothing: after Ctrl+C, the request run() makes when its window
    // closes is dropped, and wait() still returns interrupt.
    if (s_->reason) return;
    s_->reason = why;
  }
  s_->cv.notify_all();
}

// Reading the reason does not use it up, so several threads can wait and each gets the same
// answer.
StopReason StopRequests::wait() {
  std::unique_lock lock(s_->mu);
  s_->cv.wait(lock, [this] { return s_->reason.has_value(); });
  return *s_->reason;
}

void StopRequests::finished() {
  {
    std::lock_guard lock(s_->mu);
    s_->finished = true;
  }
  // Waiters for a reason and for the finish sleep on the same condition variable, so all are woken
  // and each checks its own condition.
  s_->cv.notify_all();
}

bool StopRequests::waitFinished(base::Clock& clock, base::Duration limit) {
  auto late = std::make_shared<bool>(false);
  base::Timer timer = clock.afterFunc(limit, [s = s_, late] {
    {
      // Set under the mutex so that the wake-up cannot slip in between the waiter's check and its
      // sleep.
      std::lock_guard lock(s->mu);
      *late = true;
    }
    s->cv.notify_all();
  });
  std::unique_lock lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->finished || *late; });
  return s_->finished;
}

std::optional<StopReason> StopRequests::requested() {
  std::lock_guard lock(s_->mu);
  return s_->reason;
}

StopRequests& stopRequests() {
  // Never destroyed: the threads that turn signals and console events into requests live until
  // the process ends, so one may still request while exit is running the static destructors.
  static StopRequests* const requests = new StopRequests;
  return *requests;
}

}  // namespace app
