#include "base/clock.hpp"

#include <vector>

namespace base {

struct Timer::Entry {
  TimePoint due;
  std::uint64_t seq = 0;
  std::function<void()> fn;
};

// Shared between a clock and its timers, so a Timer may outlive neither in a harmful way.
class TimerQueue : public std::enable_shared_from_this<TimerQueue> {
 public:
  using Key = std::pair<TimePoint, std::uint64_t>;

  Timer add(TimePoint due, std::function<void()> fn) {
    auto entry = std::make_shared<Timer::Entry>();
    entry->due = due;
    entry->fn = std::move(fn);
    {
      std::lock_guard lock(mu);
      entry->seq = nextSeq++;
      entries.emplace(Key{due, entry->seq}, entry);
    }
    cv.notify_all();
    return Timer(shared_from_this(), entry);
  }

  // Cancels the entry. When its callback is running on another thread, waits for it to end, so
  // a stopped timer's callback never runs after stop() returns.
  bool remove(const Timer::Entry& entry) {
    std::unique_lock lock(mu);
    bool removed = entries.erase(Key{entry.due, entry.seq}) > 0;
    if (removed) {
      cv.notify_all();
      return true;
    }
    if (running == &entry && runningThread != std::this_thread::get_id()) {
      cv.wait(lock, [&] { return running != &entry; });
    }
    return false;
  }

  // Runs a popped entry's callback with `running` marking it. Called without the lock.
  void fire(const std::shared_ptr<Timer::Entry>& entry) {
    {
      std::lock_guard lock(mu);
      running = entry.get();
      runningThread = std::this_thread::get_id();
    }
    entry->fn();
    {
      std::lock_guard lock(mu);
      running = nullptr;
    }
    cv.notify_all();
  }

  // Takes the earliest entry due at or before `limit`, or nothing.
  std::shared_ptr<Timer::Entry> popDueLocked(TimePoint limit) {
    if (entries.empty() || entries.begin()->first.first > limit) return nullptr;
    auto entry = entries.begin()->second;
    entries.erase(entries.begin());
    return entry;
  }

  mutable std::mutex mu;
  std::condition_variable cv;
  std::map<Key, std::shared_ptr<Timer::Entry>> entries;
  std::uint64_t nextSeq = 0;
  TimePoint now{};  // manual clock only
  const Timer::Entry* running = nullptr;
  std::thread::id runningThread;
};

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    stop();
    queue_ = std::move(other.queue_);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

Timer::~Timer() { stop(); }

bool Timer::stop() {
  if (!entry_) return false;
  bool removed = queue_->remove(*entry_);
  entry_.reset();
  queue_.reset();
  return removed;
}

namespace {

class SystemClock final : public Clock {
 public:
  SystemClock() : queue_(std::make_shared<TimerQueue>()), thread_([this] { dispatch(); }) {}
  ~SystemClock() override {
    {
      std::lock_guard lock(queue_->mu);
      quit_ = true;
    }
    queue_->cv.notify_all();
    thread_.join();
  }

  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  WallTime wallNow() const override { return std::chrono::system_clock::now(); }
  Timer afterFunc(Duration d, std::function<void()> fn) override {
    return queue_->add(now() + d, std::move(fn));
  }

 private:
  void dispatch() {
    std::unique_lock lock(queue_->mu);
    while (!quit_) {
      if (auto entry = queue_->popDueLocked(now())) {
        lock.unlock();
        queue_->fire(entry);
        lock.lock();
        continue;
      }
      if (queue_->entries.empty()) {
        queue_->cv.wait(lock);
      } else {
        // A copy: wait_until reads its time point again after waking, when a stop() on another
        // thread may have freed the entry it came from.
        TimePoint due = queue_->entries.begin()->first.first;
        queue_->cv.wait_until(lock, due);
      }
    }
  }

  std::shared_ptr<TimerQueue> queue_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

ManualClock::ManualClock()
    : queue_(std::make_shared<TimerQueue>()), wallStart_(std::chrono::system_clock::now()) {
  // A fixed, recognisable start keeps test logs readable; steady time starts one day in.
  queue_->now = TimePoint(std::chrono::hours(24));
}

ManualClock::~ManualClock() = default;

TimePoint ManualClock::now() const {
  std::lock_guard lock(queue_->mu);
  return queue_->now;
}

WallTime ManualClock::wallNow() const {
  std::lock_guard lock(queue_->mu);
  return wallStart_ + std::chrono::duration_cast<WallTime::duration>(queue_->now - TimePoint(std::chrono::hours(24)));
}

Timer ManualClock::afterFunc(Duration d, std::function<void()> fn) {
  TimePoint due;
  {
    std::lock_guard lock(queue_->mu);
    due = queue_->now + (d > Duration::zero() ? d : Duration::zero());
  }
  return queue_->add(due, std::move(fn));
}

void ManualClock::advance(Duration d) {
  TimePoint target;
  {
    std::lock_guard lock(queue_->mu);
    target = queue_->now + d;
  }
  for (;;) {
    std::shared_ptr<Timer::Entry> entry;
    {
      std::lock_guard lock(queue_->mu);
      entry = queue_->popDueLocked(target);
      if (!entry) {
        queue_->now = target;
        break;
      }
      if (entry->due > queue_->now) queue_->now = entry->due;
    }
    queue_->cv.notify_all();
    queue_->fire(entry);
  }
  queue_->cv.notify_all();
}

std::size_t ManualClock::pending() const {
  std::lock_guard lock(queue_->mu);
  return queue_->entries.size();
}

std::optional<Duration> ManualClock::untilNext() const {
  std::lock_guard lock(queue_->mu);
  if (queue_->entries.empty()) return std::nullopt;
  const TimePoint due = queue_->entries.begin()->first.first;
  return due > queue_->now ? due - queue_->now : Duration::zero();
}

bool ManualClock::waitForPending(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(queue_->mu);
  return queue_->cv.wait_for(lock, limit, [&] { return queue_->entries.size() >= n; });
}

}  // namespace base

namespace base {

struct Ticker::State {
  Clock* clock = nullptr;
  Duration period{};
  std::function<void()> fn;
  std::mutex mu;
  bool stopped = false;
  Timer timer;

  static void arm(const std::shared_ptr<State>& s) {
    std::weak_ptr<State> weak = s;
    Timer next = s->clock->afterFunc(s->period, [weak] {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard lock(self->mu);
        if (self->stopped) return;
      }
      self->fn();
      std::lock_guard lock(self->mu);
      if (!self->stopped) arm(self);
    });
    // Called from the constructor or from inside the previous tick (whose Timer has fired).
    Timer old = std::move(s->timer);
    s->timer = std::move(next);
    old.stop();
  }
};

Ticker::Ticker(Clock& clock, Duration period, std::function<void()> fn) : state_(std::make_shared<State>()) {
  state_->clock = &clock;
  state_->period = period;
  state_->fn = std::move(fn);
  std::lock_guard lock(state_->mu);
  State::arm(state_);
}

void Ticker::stop() {
  if (!state_) return;
  Timer timer;
  {
    std::lock_guard lock(state_->mu);
    state_->stopped = true;
    timer = std::move(state_->timer);
  }
  timer.stop();  // waits for a tick under way
  state_.reset();
}

}  // namespace base
