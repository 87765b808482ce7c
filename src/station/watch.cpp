// The phone watch: device events and adb's device stream folded into one current reading.
#include "station/watch.hpp"

#include "station/adb_track.hpp"
#include "station/device_events.hpp"
#include "station/jobs.hpp"
#include "station/usb.hpp"

namespace station {

namespace {
using namespace std::chrono_literals;
// Device events come in bursts (one per interface of a composite phone, and again when its
// driver binds): the USB tree is read once the burst has settled.
constexpr base::Duration usbSettle = 300ms;
constexpr base::Duration otherADBLimit = 10s;
}  // namespace

void watchHub::update(const std::function<void(Readings&)>& change) {
  Readings snapshot;
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(mu_);
    Readings before = r_;
    change(r_);
    if (r_ == before) return;
    seq = ++seq_;
    snapshot = r_;
  }
  if (!onChange_) return;
  std::lock_guard lock(deliverMu_);
  if (seq <= delivered_) return;  // a later change got there first and carries this one too
  delivered_ = seq;
  onChange_(snapshot);
}

Readings watchHub::current() const {
  std::lock_guard lock(mu_);
  return r_;
}

debouncer::debouncer(base::Clock& clock, base::Duration delay, std::function<void()> fn)
    : clock_(clock), d_(delay), fn_(std::move(fn)), worker_([this] { work(); }) {}

debouncer::~debouncer() {
  Stop();
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

void debouncer::Trigger() {
  base::Timer old;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    old = std::move(t_);
    ++running_;
    t_ = clock_.afterFunc(d_, [this] { fired(); });
  }
  // Stopped outside the lock: stop() waits for a callback under way, which takes the lock.
  if (old.stop()) {
    std::lock_guard lock(mu_);
    --running_;
  }
  cv_.notify_all();
}

void debouncer::Stop() {
  base::Timer old;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    old = std::move(t_);
  }
  bool dropped = old.stop();
  std::unique_lock lock(mu_);
  if (dropped) --running_;
  cv_.wait(lock, [this] { return running_ == 0; });
}

void debouncer::fired() {
  {
    std::lock_guard lock(mu_);
    // A run that is already due covers this one too.
    if (stopped_ || due_) {
      --running_;
    } else {
      due_ = true;
    }
  }
  cv_.notify_all();
}

void debouncer::work() {
  // The timer's callback must not block the clock, so the runs happen here.
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return due_ || quit_; });
    if (!due_) return;
    due_ = false;
    if (!stopped_) {
      lock.unlock();
      fn_();
      lock.lock();
    }
    --running_;
    cv_.notify_all();
  }
}

bool otherADBHoldsPhone(Jobs& jobs, const base::Ctx& ctx) {
  if (!jobs.bridgeUp || !jobs.bridgeUp() || !jobs.runADB) return false;
  ADBRun run = jobs.runADB(ctx, otherADBLimit, {"-P", "5038", "devices"});
  return !run.error && run.exitCode == 0 && !installer::ParseDevices(run.out).empty();
}

base::Error Jobs::Watch(const base::Ctx& parent, const ReadingsSink& onChange) {
  // Ends with the caller, or when the device-event listener stops by itself: then the whole
  // watch returns with the listener's error and start-up starts a new one.
  auto [watchCtx, endWatchCtx] = base::Context::withCancel(parent);
  const base::Ctx ctx = watchCtx;
  const base::Cancel endWatch = endWatchCtx;
  std::mutex failureMu;
  base::Error listenerFailure;
  watchHub hub(onChange);
  const std::vector<Identity> watched = WatchedIdentities();
  // Runs on the debouncer's one worker, so two refreshes never overlap.
  auto refresh = [&] {
    // Without a platform no USB reading is made: USB stays unknown.
    if (platform) {
      auto states = platform->Presence(watched);
      if (states.ok()) {
        hub.update([&](Readings& r) {
          r.USB = std::move(*states);
          r.USBKnown = true;
        });
      }
    }
    // A failed read keeps the previous USB reading, and the check runs on that.
    bool other = !ctx->done() && needsOtherCheck(hub.current()) && station::otherADBHoldsPhone(*this, ctx);
    hub.update([&](Readings& r) { r.OtherADB = other; });
  };
  // Declared before the listener, so the listener is stopped first and its events find the
  // debouncer alive until then.
  debouncer settle(clock_, usbSettle, refresh);
  auto events = startDeviceEvents([&settle] { settle.Trigger(); },
                                  [&failureMu, &listenerFailure, endWatch](const base::Error& why) {
                                    {
                                      std::lock_guard lock(failureMu);
                                      listenerFailure = why;
                                    }
                                    endWatch(why);
                                  });
  if (!events.ok()) return events.error();
  settle.Trigger();  // the first USB reading

  const std::string addr = adbAddr.empty() ? std::string(defaultADBAddr) : adbAddr;
  std::thread tracking([&] {
    watchADB(
        ctx, clock_, addr, [&] { return ensureADB(ctx); },
        [&](DeviceList list) {
          hub.update([&](Readings& r) {
            r.ADB = std::move(list);
            r.ADBKnown = true;
          });
          // The list may have changed what the other-adb check should say.
          settle.Trigger();
        },
        [&] {
          // The server may be gone: the next attempt starts it again.
          forgetADBStarted();
          hub.update([](Readings& r) {
            r.ADB.clear();
            r.ADBKnown = false;
          });
        });
  });
  ctx->wait();
  tracking.join();
  events->stop();
  settle.Stop();
  std::lock_guard lock(failureMu);
  return listenerFailure;
}

}  // namespace station
