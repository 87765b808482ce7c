/*
 * Blocks threads on condition variables until a time passes, a flag is set or a context ends. A
 * wait registers a callback with the context, then sleeps on a predicate that rereads the flags
 * under a mutex, so a wake-up with nothing to report goes back to sleep. Callbacks take that same
 * mutex before they notify, since a wake-up could otherwise fall between the check and the block.
 * Signal may forward to a Notifier, locking its own mutex first and the Notifier's second.
 */
#include "base/wait.hpp"

namespace base {

namespace {
// Shared state for one wait: the context's callback and the timer may fire after the waiting
// frame is gone, so they hold it by shared pointer.
struct Wake {
  std::mutex mu;
  std::condition_variable cv;
  bool timedOut = false;
  bool ended = false;
};
}  // namespace

Error sleep(const Ctx& ctx, Clock& clock, Duration d) {
  auto wake = std::make_shared<Wake>();
  auto ring = [wake](bool timeout) {
    {
      std::lock_guard lock(wake->mu);
      (timeout ? wake->timedOut : wake->ended) = true;
    }
    wake->cv.notify_all();
  };
  DoneRegistration reg = ctx->onDone([ring] { ring(false); });
  // An ended context wins over a zero or negative d, which otherwise succeeds at once without a
  // timer.
  if (ctx->done()) return ctx->err();
  if (d <= Duration::zero()) return Error();
  Timer timer = clock.afterFunc(d, [ring] { ring(true); });
  std::unique_lock lock(wake->mu);
  wake->cv.wait(lock, [&] { return wake->timedOut || wake->ended; });
  // If both flags are set by the time this thread runs, the elapsed time wins.
  if (wake->timedOut) return Error();
  return ctx->err();
}

void Notifier::poke() {
  {
    std::lock_guard lock(mu_);
    poked_ = true;
  }
  cv_.notify_all();
}

Notifier::Woke Notifier::wait(const Ctx& ctx) { return waitImpl(ctx, nullptr, Duration::zero()); }

Notifier::Woke Notifier::waitFor(const Ctx& ctx, Clock& clock, Duration d) {
  return waitImpl(ctx, &clock, d);
}

Notifier::Woke Notifier::waitImpl(const Ctx& ctx, Clock* clock, Duration d) {
  auto timedOut = std::make_shared<bool>(false);
  DoneRegistration reg = ctx->onDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  Timer timer;
  if (clock) {
    timer = clock->afterFunc(d, [this, timedOut] {
      {
        std::lock_guard lock(mu_);
        *timedOut = true;
      }
      cv_.notify_all();
    });
  }
  // Declared after reg and timer, so the lock is released before they are destroyed.
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return poked_ || *timedOut || ctx->done(); });
  // A poke outranks the context's end and the timeout.
  if (poked_) {
    poked_ = false;
    return Woke::poked;
  }
  return ctx->done() ? Woke::done : Woke::timeout;
}

bool Signal::notify() {
  // The listener is poked under the lock, so that attach() can promise it is done with it.
  std::lock_guard lock(mu_);
  bool wasEmpty = !set_;
  set_ = true;
  cv_.notify_all();
  if (listener_) listener_->poke();
  return wasEmpty;
}

bool Signal::take() {
  std::lock_guard lock(mu_);
  bool was = set_;
  set_ = false;
  return was;
}

bool Signal::wait(const Ctx& ctx) {
  DoneRegistration reg = ctx->onDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return set_ || ctx->done(); });
  if (!set_) return false;
  set_ = false;
  return true;
}

bool Signal::waitFor(const Ctx& ctx, Clock& clock, Duration d) {
  auto [sub, cancel] = Context::withTimeout(ctx, clock, d);
  // The timeout ends sub, so wait() reports it like any ended context.
  bool got = wait(sub);
  cancel();
  return got;
}

void Signal::attach(Notifier* n) {
  std::lock_guard lock(mu_);
  listener_ = n;
}

}  // namespace base
