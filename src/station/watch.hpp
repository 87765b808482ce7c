#pragma once
// The phone watch's moving parts: the hub that holds the current reading and hands every changed
// one on, the debouncer that turns a burst of device events into one USB re-read, and the check
// for another adb program holding the phones. The watch loop itself is Jobs::Watch (jobs.hpp).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "station/screen/readings.hpp"

namespace station {

class Jobs;

using ReadingsSink = std::function<void(const Readings&)>;

// The current reading of one watch run, and where changed readings go.
//
// Any thread may call update() and current(). The state lock is held only while a change is
// applied and compared. Deliveries are serialised and never go back in time: when two updates
// race, the snapshot of the later one is the one onChange sees last (an older snapshot that
// comes late is dropped). onChange may take other locks but must not update this hub.
class watchHub {
 public:
  explicit watchHub(ReadingsSink onChange) : onChange_(std::move(onChange)) {}

  // Applies `change` to the reading; when that changed anything, hands a copy to onChange.
  void update(const std::function<void(Readings&)>& change);
  [[nodiscard]] Readings current() const;

 private:
  mutable std::mutex mu_;  // guards r_ and seq_
  Readings r_;
  std::uint64_t seq_ = 0;  // counts changes

  std::mutex deliverMu_;  // serialises onChange; guards delivered_
  std::uint64_t delivered_ = 0;
  const ReadingsSink onChange_;
};

// Runs `fn` once `delay` after the last of a burst of Trigger calls.
//
// Trigger may be called from any thread, often, and never waits. fn runs on the debouncer's own
// worker thread, never twice at once; a Trigger while fn runs arms one more run. Stop makes every
// later Trigger do nothing, drops an armed run, and returns once a run under way has finished; it
// must not be called from fn. The timer goes through `clock`.
class debouncer {
 public:
  debouncer(base::Clock& clock, base::Duration delay, std::function<void()> fn);
  ~debouncer();
  debouncer(const debouncer&) = delete;
  debouncer& operator=(const debouncer&) = delete;

  void Trigger();
  void Stop();

 private:
  void fired();  // the timer's callback: hands the run to the worker
  void work();

  base::Clock& clock_;
  const base::Duration d_;
  const std::function<void()> fn_;

  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  base::Timer t_;        // the armed run, if any
  bool stopped_ = false;
  int running_ = 0;      // runs armed, due or in progress
  bool due_ = false;     // a run waits for the worker
  bool quit_ = false;    // the worker ends
  std::thread worker_;   // last: starts once the fields above exist
};

// Whether another adb program holds the phones: something accepts connections on 127.0.0.1:5038
// (jobs.bridgeUp) and "adb -P 5038 devices" (jobs.runADB, 10 s) succeeds and lists a device. Any
// failure counts as no. Blocks for up to the probe and the adb run; ending ctx ends the run.
bool otherADBHoldsPhone(Jobs& jobs, const base::Ctx& ctx);

}  // namespace station
