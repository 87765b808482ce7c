#pragma once
// Asking the program to stop, and the time its ordered shutdown may take.
//
// Every ordinary way of ending the program lands here: Ctrl+C, Ctrl+Break, closing the console,
// logging off, shutting the system down, SIGINT, SIGTERM, SIGHUP and, once it exists, closing the
// window. The start-up thread waits for the first request, runs the shutdown (cancel, kill-server,
// delete adb's folder, release the lock) and then says it has finished. Windows ends a process
// soon after a console close, log-off or system shutdown has been handled, so the handlers of
// those hold the process until shutdown has finished, within the time Windows allows.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/clock.hpp"

namespace app {

enum class StopReason {
  interrupt,      // Ctrl+C, SIGINT
  terminate,      // Ctrl+Break, SIGTERM
  hangUp,         // SIGHUP: the terminal went away
  consoleClosed,  // the console window was closed (Windows)
  endSession,     // log-off or system shutdown (Windows)
  window,         // the dealer closed the window
  displayLost,    // the window's display went away (Linux: the X server ended)
  closeAsked,     // a later start asked this copy to close (removing the program)
};

// "Ctrl+C", "the console was closed" and the like, for the log.
std::string_view stopReasonText(StopReason why);

// How long the whole shutdown may take. Windows ends a process about 5 s after a console close,
// log-off or shutdown reaches it: those get 4 s, and kill-server shortens its 10 s limit to fit.
// The others get kill-server's full 10 s and a little for the rest.
base::Duration shutdownAllowance(StopReason why);

// The process's stop requests. Any thread may request; one thread waits.
class StopRequests {
 public:
  // Records the request (the first one wins) and wakes the waiter. Never blocks.
  void request(StopReason why);
  // Blocks until a request arrives and returns its reason.
  StopReason wait();
  // Shutdown is over: the process may end now.
  void finished();
  // Blocks until finished() or `limit` has passed on `clock`. True when shutdown finished.
  bool waitFinished(base::Clock& clock, base::Duration limit);
  [[nodiscard]] std::optional<StopReason> requested();

 private:
  // Shared with the timer of waitFinished, whose callback may still be under way on the clock's
  // thread when the wait returns.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<StopReason> reason;
    bool finished = false;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

// The one the system's handlers feed. It lives as long as the process (exit does not destroy it).
StopRequests& stopRequests();

// Sets up the system's ways of asking this process to stop so that they reach stopRequests().
// Call once, early, before any thread starts: Linux blocks the stop signals in every thread and
// takes them on one thread of its own; Windows turns Ctrl+C back on (a copy started in a new
// process group has it off), installs the console handler and, where there is a desktop, a hidden
// window that hears log-off and shutdown.
void prepareStopRequests();

}  // namespace app
