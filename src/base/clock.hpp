#pragma once
// The injectable clock. Every wait, timer and deadline of the program goes through a Clock, so
// tests drive long limits (45 s frame limits, 8-minute back-offs) instantly on a ManualClock.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace base {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

using namespace std::chrono_literals;  // NOLINT: 30s, 500ms read best at every call site

class TimerQueue;

// A scheduled callback. Owning: destroying or stopping it cancels the callback if it has not run.
// Callbacks run on the clock's dispatch thread (real clock) or inside ManualClock::advance, and
// must not block: they cancel a context, wake a waiter or post work elsewhere.
class Timer {
 public:
  Timer() = default;
  Timer(Timer&&) noexcept = default;
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer();

  // Cancels the callback. True when it had not run yet (and now never will).
  bool stop();
  [[nodiscard]] bool armed() const { return static_cast<bool>(entry_); }

  struct Entry;  // opaque

 private:
  friend class TimerQueue;
  Timer(std::shared_ptr<TimerQueue> queue, std::shared_ptr<Entry> entry)
      : queue_(std::move(queue)), entry_(std::move(entry)) {}
  std::shared_ptr<TimerQueue> queue_;
  std::shared_ptr<Entry> entry_;
};

class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual TimePoint now() const = 0;
  [[nodiscard]] virtual WallTime wallNow() const = 0;
  // Runs fn once, d from now (at once for d <= 0, still on the dispatching side).
  [[nodiscard]] virtual Timer afterFunc(Duration d, std::function<void()> fn) = 0;
};

// The process-wide real clock; its timers run on one dispatch thread.
Clock& systemClock();

// A clock that moves only when a test says so. Timers fire inside advance(), in time order, each
// with now() set to its due time, on the test's thread.
class ManualClock final : public Clock {
 public:
  ManualClock();
  ~ManualClock() override;

  [[nodiscard]] TimePoint now() const override;
  [[nodiscard]] WallTime wallNow() const override;
  [[nodiscard]] Timer afterFunc(Duration d, std::function<void()> fn) override;

  // Moves time forward by d, firing every timer that falls due on the way.
  void advance(Duration d);
  // Number of timers scheduled and not yet fired or stopped.
  [[nodiscard]] std::size_t pending() const;
  // How far away the earliest pending timer is (zero when it is due); nullopt when none is
  // pending. Lets a driver move time exactly to the next timer, as a fuzz rig does.
  [[nodiscard]] std::optional<Duration> untilNext() const;
  // Blocks until at least n timers are pending: the way a test waits for a background thread to
  // reach its next wait before moving time. Gives up after `limit` of real time and returns false,
  // so a broken test fails instead of hanging.
  bool waitForPending(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::shared_ptr<TimerQueue> queue_;
  WallTime wallStart_;
};

// Go-style helpers for building durations from numbers read off the wire.
inline Duration seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

}  // namespace base

namespace base {

// A repeating timer: fn runs every `period` on the clock, the next tick counted from the due time
// of the last one (so ticks do not drift behind a busy callback). Stopping or destroying it waits
// for a tick under way on another thread.
class Ticker {
 public:
  Ticker() = default;
  Ticker(Clock& clock, Duration period, std::function<void()> fn);
  Ticker(Ticker&&) noexcept = default;
  Ticker& operator=(Ticker&&) noexcept = default;
  ~Ticker() { stop(); }
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace base
