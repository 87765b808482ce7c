#pragma once
// Waiting that ends with a context: sleeps, one-slot signals and a wake-up point for loops that
// wait on several sources at once (the select of the original design).
#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/clock.hpp"
#include "base/context.hpp"

namespace base {

// Waits d on `clock`. Returns success when the time passed, ctx->err() when the context ended first.
Error sleep(const Ctx& ctx, Clock& clock, Duration d);

// A wake-up point. Any thread may poke() it; one loop waits on it. Pokes are remembered until the
// next wait returns, so none is lost between a loop's checks and its wait.
class Notifier {
 public:
  enum class Woke { poked, done, timeout };

  void poke();
  // Waits for a poke, the context's end, or (when given) `d` on `clock`.
  Woke wait(const Ctx& ctx);
  Woke waitFor(const Ctx& ctx, Clock& clock, Duration d);

 private:
  Woke waitImpl(const Ctx& ctx, Clock* clock, Duration d);
  std::mutex mu_;
  std::condition_variable cv_;
  bool poked_ = false;
};

// A channel of capacity one carrying no value: a send never waits and bursts coalesce.
class Signal {
 public:
  // True when the slot was empty.
  bool notify();
  // Takes the pending signal, if any, without waiting.
  bool take();
  // Waits for a signal; false when the context ended first.
  bool wait(const Ctx& ctx);
  // Waits for a signal at most d; false on timeout or the context's end.
  bool waitFor(const Ctx& ctx, Clock& clock, Duration d);
  // Also pokes `n` on every notify (for loops that wait on several sources). Once attach
  // returns, the listener it replaced is no longer touched.
  void attach(Notifier* n);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
  Notifier* listener_ = nullptr;
};

}  // namespace base
