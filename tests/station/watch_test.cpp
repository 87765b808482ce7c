// The phone watch on a manual clock: its hub, its debouncer, the other-adb check, and the whole
// loop with a fake device-event listener, a fake USB platform and a fake adb server.
#include "station/watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "station/device_events.hpp"
#include "station/jobs.hpp"
#include "support/fake_adb_server.hpp"
#include "support/paths.hpp"
#include "support/readings.hpp"

namespace station {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using Reply = FakeADBServer::Reply;

// Values handed over by other threads, with a wait that gives up after 10 s of real time so that
// a broken test fails instead of hanging.
template <class T>
class Recorder {
 public:
  // The lock ends with the inner block before anyone is notified, so a woken waiter doesn't run
  // straight into a mutex this thread still holds.
  void add(T v) {
    {
      std::lock_guard lock(mu_);
      items_.push_back(std::move(v));
    }
    cv_.notify_all();
  }
  // Checks the items already recorded as well as later ones, so an item that came before the call
  // counts. The predicate runs with mu_ held and must not call back into this recorder, or it
  // would deadlock.
  template <class Pred>
  bool waitFor(Pred pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return std::any_of(items_.begin(), items_.end(), pred); });
  }
  // Waits for an item from index `from` on that satisfies pred.
  template <class Pred>
  bool waitFrom(std::size_t from, Pred pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] {
      // The size test has to come first: with fewer than `from` items, begin() + from would point
      // past the end of the vector. Skipping the older items matters when one of them would
      // already satisfy pred.
      return items_.size() > from && std::any_of(items_.begin() + static_cast<std::ptrdiff_t>(from), items_.end(), pred);
    });
  }
  bool waitCount(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return items_.size() >= n; });
  }
  // Returns a copy taken under the lock, so a test can walk it while other threads go on adding.
  std::vector<T> all() {
    std::lock_guard lock(mu_);
    return items_;
  }
  std::size_t size() {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

// A USB platform whose presence answer the test sets; records when it was asked.
class FakePlatform final : public Platform {
 public:
  explicit FakePlatform(base::Clock& clock) : clock_(clock) {}

  base::Result<BindResult> BindDriver(const Identity&) override { return base::Error("no drivers in this test"); }
  base::Result<std::unique_ptr<Pipe>> OpenPipe(const Identity&) override { return base::Error("no pipes in this test"); }
  // The answer and the failure flag are copied together under the lock, so a racing set() can't
  // mix an old list with a new flag. The call is recorded before the failure is returned, so
  // failed reads count in `calls` too.
  base::Result<std::vector<IdentityState>> Presence(const std::vector<Identity>& ids) override {
    EXPECT_EQ(ids, WatchedIdentities());
    bool failing;
    std::vector<IdentityState> answer;
    {
      std::lock_guard lock(mu_);
      failing = fail_;
      answer = watchedStates(present_);
    }
    calls.add(clock_.now());
    if (failing) return base::Error("could not list USB devices: the test says no");
    return answer;
  }
  // Replaces both settings at once. Leaving out `fail` makes later reads succeed again, even after
  // a failing setup.
  void set(std::vector<USBID> present, bool fail = false) {
    std::lock_guard lock(mu_);
    present_ = std::move(present);
    fail_ = fail;
  }

  Recorder<base::TimePoint> calls;

 private:
  base::Clock& clock_;
  std::mutex mu_;
  std::vector<USBID> present_;
  bool fail_ = false;
};

// Stands in for the system's device-event listener while it lives.
class FakeEvents {
 public:
  // Swaps the process-wide starter for a lambda that captures this object, so it has to be in
  // place before Watch runs and must outlive the DeviceEvents it hands out. The destructor puts
  // the saved starter back.
  FakeEvents() : saved_(startDeviceEvents) {
    startDeviceEvents = [this](DeviceEventHandler handler, DeviceEventFailure failed) -> base::Result<DeviceEvents> {
      // A refused start leaves starts_ at 0 and stores no handler, so waitStarted() would time out
      // here. Tests of this path wait for the watch's own result instead.
      if (failWith) return failWith;
      {
        std::lock_guard lock(mu_);
        handler_ = std::move(handler);
        failed_ = std::move(failed);
        ++starts_;
      }
      cv_.notify_all();
      // The action run when the listener is stopped. Clearing both callbacks is what makes
      // listening() false and lets a later fire() fail with a message.
      return DeviceEvents([this] {
        std::lock_guard lock(mu_);
        handler_ = nullptr;
        failed_ = nullptr;
      });
    };
  }
  ~FakeEvents() { startDeviceEvents = saved_; }

  bool waitStarted() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return starts_ > 0; });
  }
  // A device arrived or left: calls the handler as the listener's thread would.
  void fire() {
    // The handler is copied under the lock but called without it. Stopping the listener takes the
    // same mutex, so a call made with the lock held could deadlock if it led to a stop.
    DeviceEventHandler h;
    {
      std::lock_guard lock(mu_);
      h = handler_;
    }
    ASSERT_TRUE(h) << "no listener is running";
    h();
  }
  // The system's source broke: the listener ends by itself, as its thread would report it.
  void breakDown(const base::Error& why) {
    // Drops the handler before reporting, so listening() is already false when the failure
    // callback runs. failed_ stays until the watch stops the listener.
    DeviceEventFailure f;
    {
      std::lock_guard lock(mu_);
      f = failed_;
      handler_ = nullptr;
    }
    ASSERT_TRUE(f) << "no listener is running";
    f(why);
  }
  bool listening() {
    std::lock_guard lock(mu_);
    return static_cast<bool>(handler_);
  }

  base::Error failWith;

 private:
  DeviceEventsStarter saved_;
  std::mutex mu_;
  std::condition_variable cv_;
  DeviceEventHandler handler_;
  DeviceEventFailure failed_;
  int starts_ = 0;
};

// One watch run on a manual clock. Without useADB the job runner has no adb, so the adb loop
// only backs off; with it, ensure runs the stand-in adb and tracking reads the fake server.
struct WatchRig {
  base::ManualClock clock;
  FakeEvents events;
  FakePlatform platform{clock};
  installer::ADB standin;
  // What start() makes the job runner with; tests change it before.
  JobsDeps deps{.platform = &platform, .clock = &clock, .bridgeUp = [] { return false; }};
  std::optional<Jobs> jobs;
  Recorder<Readings> readings;
  base::Cancel cancel;
  std::future<base::Error> done;

  ~WatchRig() {
    if (done.valid()) (void)stop();
  }

  void useADB(const FakeADBServer& server) {
    standin.Path = programPath("adb_standin");
    standin.clock = &base::systemClock();  // its own limit only guards against a hang
    deps.adb = &standin;
    deps.adbAddr = server.addr();
  }
  void start() {
    auto [ctx, c] = base::Context::withCancel(base::Context::background());
    cancel = c;
    jobs.emplace(std::move(deps));
    done = std::async(std::launch::async,
                      [this, ctx = ctx] { return jobs->Watch(ctx, [this](const Readings& r) { readings.add(r); }); });
  }
  base::Error stop() {
    cancel();
    if (done.wait_for(10s) != std::future_status::ready) return base::Error("Watch did not return");
    return done.get();
  }
};

bool usbKnown(const Readings& r) { return r.USBKnown; }
bool adbKnown(const Readings& r) { return r.ADBKnown; }

TEST(Watch, ABurstOfDeviceEventsGivesOneUSBReadAfterItSettles) {
  WatchRig rig;
  rig.start();
  ASSERT_TRUE(rig.events.waitStarted());
  // The first reading's timer, and the adb loop's back-off (this job runner has no adb).
  ASSERT_TRUE(rig.clock.waitForPending(2));
  const base::TimePoint t0 = rig.clock.now();
  // Ten events at 0, 100, ... 900 ms after t0. The first reading would have been due at 300 ms,
  // but each event puts it off, so the read comes at 900 + 300 = 1200 ms.
  for (int i = 0; i < 10; ++i) {
    if (i > 0) rig.clock.advance(100ms);
    rig.events.fire();
  }
  // Moves to 1199 ms, one short of the due time; the next step of 1 ms releases the read.
  rig.clock.advance(299ms);
  EXPECT_EQ(rig.platform.calls.size(), 0u);
  rig.clock.advance(1ms);
  ASSERT_TRUE(rig.platform.calls.waitCount(1));
  ASSERT_TRUE(rig.readings.waitFor(usbKnown));
  // Long enough for a second debounce to come due, so a stray extra read would show in the count
  // below.
  rig.clock.advance(10s);
  EXPECT_TRUE(rig.stop().ok());
  auto calls = rig.platform.calls.all();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0] - t0, 1200ms) << "300 ms after the last event";
  EXPECT_FALSE(rig.events.listening()) << "the listener is stopped";
  EXPECT_EQ(rig.clock.pending(), 0u) << "nothing left armed";
}

TEST(Watch, WithoutAPlatformNoUSBReadingIsMade) {
  WatchRig rig;
  rig.deps.platform = nullptr;
  rig.start();
  ASSERT_TRUE(rig.events.waitStarted());
  ASSERT_TRUE(rig.clock.waitForPending(2));
  rig.clock.advance(300ms);  // the first reading's time
  rig.events.fire();
  rig.clock.advance(300ms);
  EXPECT_TRUE(rig.stop().ok());
  for (const Readings& r : rig.readings.all()) EXPECT_FALSE(r.USBKnown);
  EXPECT_EQ(rig.platform.calls.size(), 0u);
}

TEST(Watch, AnIdenticalADBListRereadsUSBButChangesNothing) {
  FakeADBServer server;
  server.script({{"OKAY", false}});
  WatchRig rig;
  rig.useADB(server);
  rig.platform.set({kyoceraDebugOn});
  rig.start();
  ASSERT_EQ(server.waitForRequests(1).size(), 1u);
  // Only the first reading's timer is armed: the stream waits for its first list.
  ASSERT_TRUE(rig.clock.waitForPending(1));
  rig.clock.advance(300ms);
  ASSERT_TRUE(rig.readings.waitFor(usbKnown));

  const std::string list = adbFrame("R58\tdevice usb:1-1 product:p model:E4610 device:d\n");
  server.push(list);
  ASSERT_TRUE(rig.readings.waitFor(adbKnown));
  ASSERT_TRUE(rig.clock.waitForPending(1)) << "a list arms a USB read";
  rig.clock.advance(300ms);
  // An unchanged USB answer delivers no reading, so the platform's call count is the one sign that
  // the second read took place.
  ASSERT_TRUE(rig.platform.calls.waitCount(2));
  const std::size_t delivered = rig.readings.size();

  server.push(list);
  ASSERT_TRUE(rig.clock.waitForPending(1)) << "the same list arms a USB read too";
  rig.clock.advance(300ms);
  ASSERT_TRUE(rig.platform.calls.waitCount(3));
  EXPECT_TRUE(rig.stop().ok());
  auto all = rig.readings.all();
  ASSERT_GE(all.size(), delivered);
  // The last reading before the repeated list, holding both the USB answer and the adb list. Later
  // ones are compared against this point.
  const Readings& kept = all[delivered - 1];
  ASSERT_EQ(kept.ADB.size(), 1u);
  EXPECT_EQ(kept.ADB[0].Model, "E4610");
  EXPECT_TRUE(kept.USBKnown);
  // The only news after that is the end of the stream when the watch stopped.
  for (std::size_t i = delivered; i < all.size(); ++i) EXPECT_FALSE(all[i].ADBKnown) << "nothing changed, so nothing was delivered";
  // At most one more: the repeated list and the third USB read add none, and the closing stream
  // may add its single change.
  EXPECT_LE(all.size(), delivered + 1);
}

TEST(Watch, TheEndOfAStreamClearsTheADBReadingInOneChange) {
  FakeADBServer server;
  const std::string list = adbFrame("P1\tdevice\n");
  server.script({{"OKAY" + list, false}, {"OKAY" + list, false}});
  WatchRig rig;
  rig.useADB(server);
  rig.start();
  auto hasP1 = [](const Readings& r) { return r.ADBKnown && r.ADB.size() == 1 && r.ADB[0].Serial == "P1"; };
  ASSERT_TRUE(rig.readings.waitFor(hasP1));
  // The clock hasn't moved, so the USB timer can't have fired. The next reading, at index
  // `before`, can therefore only come from the end of the stream.
  const std::size_t before = rig.readings.size();
  server.hangUp();
  ASSERT_TRUE(rig.readings.waitCount(before + 1));
  Readings cleared = rig.readings.all()[before];
  EXPECT_FALSE(cleared.ADBKnown);
  EXPECT_TRUE(cleared.ADB.empty());

  // The first reading's timer and the 0.5 s wait after a stream that delivered.
  ASSERT_TRUE(rig.clock.waitForPending(2));
  // Passes the first USB read at 300 ms as well as the reconnect at 500 ms, so a USB reading may
  // come in between. That is why the next line searches from `before` + 1 instead of looking at
  // one index; the first stream's P1 would match otherwise.
  rig.clock.advance(500ms);
  ASSERT_TRUE(rig.readings.waitFrom(before + 1, hasP1)) << "the next stream's first list sets them again";
  EXPECT_TRUE(rig.stop().ok());
  EXPECT_EQ(server.waitForRequests(2).size(), 2u);
  auto all = rig.readings.all();
  EXPECT_FALSE(all.back().ADBKnown) << "a stopped watch ends its stream too";
  for (const Readings& r : all) EXPECT_TRUE(r.ADBKnown || r.ADB.empty()) << "no list survives its stream";
}

TEST(Watch, AListenerThatCannotStartEndsTheWatchAtOnce) {
  WatchRig rig;
  rig.events.failWith = base::Error("could not listen for USB devices: no permission");
  rig.start();
  // The clock is never advanced, so the watch has to return without waiting for a timer.
  ASSERT_EQ(rig.done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(rig.done.get().text(), "could not listen for USB devices: no permission");
  EXPECT_EQ(rig.readings.size(), 0u);
  EXPECT_EQ(rig.clock.pending(), 0u);
}

TEST(Watch, AListenerThatStopsByItselfEndsTheWatchWithItsError) {
  WatchRig rig;
  rig.start();
  ASSERT_TRUE(rig.events.waitStarted());
  ASSERT_TRUE(rig.clock.waitForPending(2));
  rig.events.breakDown(base::Error("USB device events stopped: poll: Bad file descriptor"));
  ASSERT_EQ(rig.done.wait_for(10s), std::future_status::ready) << "the watch went on without device events";
  EXPECT_EQ(rig.done.get().text(), "USB device events stopped: poll: Bad file descriptor");
  // The adb loop was waiting in its back-off and the first USB read was armed. Both must be called
  // off before Watch returns.
  EXPECT_EQ(rig.clock.pending(), 0u) << "nothing left armed";
}

TEST(Watch, AnotherADBHoldingThePhoneAndAFailedUSBRead) {
  FakeADBServer server;
  // Our adb lists nothing while the phone shows debugging on.
  server.script({{"OKAY" + adbFrame(""), false}});
  WatchRig rig;
  rig.useADB(server);
  rig.platform.set({kyoceraDebugOn});
  std::atomic<bool> bridge{true};
  rig.deps.bridgeUp = [&] { return bridge.load(); };
  Recorder<std::vector<std::string>> asked;
  rig.deps.runADB = [&](const base::Ctx&, base::Duration limit, const std::vector<std::string>& args) {
    EXPECT_EQ(limit, 10s);
    asked.add(args);
    return ADBRun{"List of devices attached\nOTHER1\tdevice\n\n", "", 0, {}};
  };
  rig.start();
  ASSERT_TRUE(rig.readings.waitFor(adbKnown));
  ASSERT_TRUE(rig.clock.waitForPending(1));
  rig.clock.advance(300ms);
  ASSERT_TRUE(rig.readings.waitFor([](const Readings& r) { return r.OtherADB; }));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked.all()[0], (std::vector<std::string>{"-P", "5038", "devices"}));

  // The USB read fails and the other adb has gone: the USB reading stays, the flag drops.
  const std::size_t seenOther = rig.readings.size();
  rig.platform.set({}, true);
  bridge = false;
  rig.events.fire();
  rig.clock.advance(300ms);
  ASSERT_TRUE(rig.readings.waitFrom(seenOther, [](const Readings& r) { return !r.OtherADB; }));
  EXPECT_TRUE(rig.stop().ok());
  EXPECT_EQ(rig.platform.calls.size(), 2u);
  Readings last = rig.readings.all()[seenOther];
  EXPECT_FALSE(last.OtherADB);
  EXPECT_TRUE(last.USBKnown);
  EXPECT_TRUE(last.mode(Mode::debuggingOn)) << "the previous USB reading stays";
  EXPECT_EQ(asked.size(), 1u);
}

TEST(OtherADBHoldsPhone, OnlyAServerOnPort5038ThatListsAPhoneCounts) {
  struct Case {
    const char* name;
    bool listening;
    ADBRun run;
    bool want;
  };
  const Case cases[] = {
      {"nothing on 5038", false, {"OTHER1\tdevice\n", "", 0, {}}, false},
      {"adb failed to run", true, {"OTHER1\tdevice\n", "", -1, base::Error("adb did not finish within 10s")}, false},
      {"adb exited 1", true, {"OTHER1\tdevice\n", "", 1, {}}, false},
      {"nothing listed", true, {"List of devices attached\n\n", "", 0, {}}, false},
      {"a phone listed", true, {"List of devices attached\nOTHER1\tdevice\n\n", "", 0, {}}, true},
      {"a phone waiting for trust", true, {"List of devices attached\nOTHER1\tunauthorized\n", "", 0, {}}, true},
  };
  base::ManualClock clock;
  for (const Case& c : cases) {
    int runs = 0;
    Jobs jobs({.clock = &clock,
               .runADB =
                   [&](const base::Ctx&, base::Duration, const std::vector<std::string>&) {
                     ++runs;
                     return c.run;
                   },
               .bridgeUp = [&] { return c.listening; }});
    EXPECT_EQ(otherADBHoldsPhone(jobs, base::Context::background()), c.want) << c.name;
    EXPECT_EQ(runs, c.listening ? 1 : 0) << c.name;
  }
}

TEST(WatchHub, DeliversChangesOnly) {
  Recorder<Readings> got;
  watchHub hub([&](const Readings& r) { got.add(r); });
  // An update that leaves the reading equal to the one before is dropped, whether it touches
  // nothing or writes the same value again. The second logo update below is dropped the same way.
  hub.update([](Readings&) {});
  hub.update([](Readings& r) { r.ADBKnown = false; });
  EXPECT_EQ(got.size(), 0u);
  hub.update([](Readings& r) { r.USB = watchedStates({kyoceraLogo}); });
  hub.update([](Readings& r) { r.USB = watchedStates({kyoceraLogo}); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got.all()[0].mode(Mode::logoMode));
  hub.update([](Readings& r) { r.USB[4].Serial = "LOGO1"; });  // one field deep in a list
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(hub.current(), got.all()[1]);
}

TEST(WatchHub, RacingUpdatesNeverDeliverAnOlderReadingLast) {
  // Each update adds a device, so the list's length orders the snapshots.
  std::mutex mu;
  // May end up with fewer than 4 × 300 = 1200 entries: the checks allow the hub to skip a reading
  // that a newer one has overtaken, but not to reorder or repeat.
  std::vector<std::size_t> lengths;
  watchHub hub([&](const Readings& r) {
    std::lock_guard lock(mu);
    lengths.push_back(r.ADB.size());
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) hub.update([](Readings& r) { r.ADB.push_back({}); });
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_FALSE(lengths.empty());
  EXPECT_EQ(lengths.back(), 1200u) << "the newest reading is the one kept";
  EXPECT_TRUE(std::is_sorted(lengths.begin(), lengths.end())) << "a delivery went back in time";
  EXPECT_EQ(std::adjacent_find(lengths.begin(), lengths.end()), lengths.end()) << "a reading was delivered twice";
}

TEST(Debouncer, ATriggerDuringARunArmsOneMore) {
  base::ManualClock clock;
  std::promise<void> entered, release;
  std::shared_future<void> gate = release.get_future().share();
  Recorder<base::TimePoint> runs;
  debouncer d(clock, 300ms, [&] {
    // `runs` is still empty until the first run finishes, so only that run blocks. A second run
    // started alongside it would find it empty too and set the promise twice, which throws.
    if (runs.size() == 0) {
      entered.set_value();
      gate.wait();
    }
    runs.add(clock.now());
  });
  d.Trigger();
  clock.advance(300ms);
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  d.Trigger();
  d.Trigger();
  // The clock is now at 600 ms while the first run, started at 300 ms, still waits at the gate.
  // The two triggers share one timer and must lead to a single further run after it.
  clock.advance(300ms);  // due while the first run still goes on
  release.set_value();
  ASSERT_TRUE(runs.waitCount(2));
  // Stopping before the count makes it final: no run can start afterwards.
  d.Stop();
  EXPECT_EQ(runs.size(), 2u);
}

TEST(Debouncer, StopWaitsForTheRunUnderWayAndLaterTriggersDoNothing) {
  base::ManualClock clock;
  std::promise<void> entered, release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> runs{0};
  std::atomic<bool> finished{false};
  debouncer d(clock, 300ms, [&] {
    if (++runs == 1) {
      entered.set_value();
      gate.wait();
    }
    finished = true;
  });
  d.Trigger();
  clock.advance(300ms);
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);

  std::atomic<bool> finishedWhenStopped{false};
  std::thread stopper([&] {
    d.Stop();
    // Copies the flag at the moment Stop returns. Had Stop not waited for the run, this would
    // still be false.
    finishedWhenStopped = finished.load();
  });
  // Stop has begun once a Trigger no longer arms anything.
  do {
    d.Trigger();
    std::this_thread::yield();
  } while (clock.pending() > 0);
  release.set_value();
  stopper.join();
  EXPECT_TRUE(finishedWhenStopped) << "Stop returned while the run was still going";

  for (int i = 0; i < 5; ++i) d.Trigger();
  EXPECT_EQ(clock.pending(), 0u);
  clock.advance(1s);
  d.Stop();  // a second Stop returns at once
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace station
