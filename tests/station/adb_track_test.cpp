/*
 * Runs the adb tracking code against a scripted fake server, with its sleeps on a manual clock. A
 * script entry holds the bytes to send and a flag: true closes the connection after them, false
 * keeps it open. The single-stream tests collect the device lists given to a callback, then check
 * the returned error, which tells how the stream ended. The watch-loop tests run the loop on a
 * second thread and follow it through shared counters. There the clock must not move until the
 * loop has armed its timer, or that time would not count towards the wait.
 */
#include "station/adb_track.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "support/fake_adb_server.hpp"

namespace station {
namespace {

using namespace std::chrono_literals;
using testing_support::adbFrame;
using testing_support::FakeADBServer;
using Reply = FakeADBServer::Reply;

// An address where nothing listens: a port that was just given up.
std::string deadAddr() {
  FakeADBServer gone;
  return gone.addr();
}

// A list of exactly `size` bytes: 16-byte device lines and one shorter last line.
std::string listOfSize(std::size_t size, std::size_t& devices) {
  std::string out;
  devices = 0;
  char line[32];
  // A line is 1 + 7 + 8 = 16 bytes, so the subtraction cannot wrap below zero. For 65535 bytes the
  // loop writes 4095 lines and leaves 15 bytes.
  while (size - out.size() >= 16) {
    std::snprintf(line, sizeof line, "S%07zu\tdevice\n", devices++);
    out += line;
  }
  std::size_t left = size - out.size();
  // Nine bytes are the least a device line needs. With 15 left the serial is "S" and six nines, 7
  // + 8 = 15 bytes, which makes the count 4096. A shorter rest becomes blank lines that are not
  // counted as devices.
  if (left >= 9) {  // "S" + digits + "\tdevice\n"
    std::string serial = "S" + std::string(left - 9, '9');
    out += serial + "\tdevice\n";
    ++devices;
  } else {
    out += std::string(left, '\n');
  }
  return out;
}

struct Tracked {
  base::Error err;
  std::vector<DeviceList> lists;
};

// Blocks until the stream ends. The context is not cancelled here, so the script has to close the
// connection, or the call would not come back.
Tracked trackAgainst(const std::string& addr) {
  base::ManualClock clock;
  Tracked t;
  t.err = trackOnce(base::Context::background(), clock, addr, [&](DeviceList l) { t.lists.push_back(std::move(l)); });
  return t;
}

TEST(TrackOnce, SendsTheTrackRequestInOneFrame) {
  FakeADBServer server;
  server.script({{"OKAY" + adbFrame(""), true}});
  Tracked t = trackAgainst(server.addr());
  EXPECT_EQ(server.waitForRequests(1), std::vector<std::string>{"host:track-devices-l"});
  // Four hex digits of length and the 20 bytes of "host:track-devices-l" make 24.
  EXPECT_EQ(std::string(trackRequest).size(), 24u);
  ASSERT_EQ(t.lists.size(), 1u);
  EXPECT_TRUE(t.lists[0].empty());
  EXPECT_TRUE(t.err.is(errEOF)) << t.err.text();
}

TEST(TrackOnce, FramingCases) {
  std::size_t bigCount = 0;
  std::string big = listOfSize(0xFFFF, bigCount);
  ASSERT_EQ(big.size(), 0xFFFFu);
  struct Case {
    const char* name;
    std::string reply;
    std::vector<std::size_t> listSizes;  // devices in each delivered list
    std::string err;
  };
  // A close between two frames, or before the status, reads as "EOF"; one inside a status, length
  // or list is "unexpected EOF". Lists delivered before an error still count. A refusal keeps what
  // arrived of its reason: 0010 announces 16 bytes, five come, and the text is "short".
  const Case cases[] = {
      {"empty list", "OKAY0000", {0}, "EOF"},
      {"lists in order", "OKAY" + adbFrame("ABC123\tdevice\n") + adbFrame("") +
                             adbFrame("A\tdevice usb:1-1 product:p model:DuraXV device:d transport_id:2\nB\tunauthorized\n"),
       {1, 0, 2}, "EOF"},
      {"the largest list four digits can announce", "OKAY" + adbFrame(big), {bigCount}, "EOF"},
      {"uppercase length digits", "OKAYFFFF" + big, {bigCount}, "EOF"},
      {"refusal with a reason", "FAIL" + adbFrame("unknown host service"), {}, "adb refused to track phones: unknown host service"},
      {"refusal cut short", "FAIL0010short", {}, "adb refused to track phones: short"},
      {"a status that is neither", "OKAX0000", {}, "adb answered \"OKAX\""},
      {"a status with a control byte", std::string("OK\nY", 4), {}, "adb answered \"OK\\nY\""},
      {"bad length digits", "OKAY00g1", {}, "adb sent a bad length \"00g1\""},
      {"bad length after a list", "OKAY0000+001", {0}, "adb sent a bad length \"+001\""},
      {"closed before the status", "", {}, "EOF"},
      {"closed inside the status", "OK", {}, "unexpected EOF"},
      {"closed inside a list", "OKAY0010ABC", {}, "unexpected EOF"},
      {"closed inside a length", "OKAY00", {}, "unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeADBServer server;
    server.script({{c.reply, true}});
    Tracked t = trackAgainst(server.addr());
    EXPECT_EQ(t.err.text(), c.err);
    ASSERT_EQ(t.lists.size(), c.listSizes.size());
    for (std::size_t i = 0; i < c.listSizes.size(); ++i) EXPECT_EQ(t.lists[i].size(), c.listSizes[i]);
  }
}

TEST(TrackOnce, ParsesTheLongListingIntoDevices) {
  FakeADBServer server;
  server.script({{"OKAY" + adbFrame("0123456789ABCDEF\tdevice usb:1-1 product:dura model:E4610 device:E4610 transport_id:3\n"
                                    "emulator-5554\tdevice\n"
                                    "R58M\tunauthorized usb:1-2 transport_id:4\n"),
                  true}});
  Tracked t = trackAgainst(server.addr());
  ASSERT_EQ(t.lists.size(), 1u);
  // Three lines go in and two devices come out: the emulator's line is left out, while the
  // unauthorized phone stays and is marked as needing trust.
  ASSERT_EQ(t.lists[0].size(), 2u);
  EXPECT_EQ(t.lists[0][0].Serial, "0123456789ABCDEF");
  EXPECT_EQ(t.lists[0][0].State, "device");
  EXPECT_EQ(t.lists[0][0].Model, "E4610");
  EXPECT_EQ(t.lists[0][0].DeviceName, "E4610");
  EXPECT_EQ(t.lists[0][1].Serial, "R58M");
  EXPECT_TRUE(t.lists[0][1].NeedsTrust());
}

TEST(TrackOnce, NothingListening) {
  Tracked t = trackAgainst(deadAddr());
  EXPECT_EQ(t.err.text(), "the phone service on this computer is not running");
  EXPECT_TRUE(t.lists.empty());
}

TEST(TrackOnce, CancellingWhileTheStreamWaitsClosesTheConnection) {
  FakeADBServer server;
  server.script({{"OKAY" + adbFrame(""), false}});
  base::ManualClock clock;
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  std::promise<void> firstList;
  auto done = std::async(std::launch::async, [&, ctx = ctx] {
    int n = 0;
    return trackOnce(ctx, clock, server.addr(), [&](DeviceList) {
      if (n++ == 0) firstList.set_value();
    });
  });
  ASSERT_EQ(firstList.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  cancel();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the read did not wake";
  const base::Error ended = done.get();
  // Ending by the caller's own cancel gives errClosed, which keeps it apart from the errEOF of a
  // server that hangs up.
  EXPECT_TRUE(ended.is(errClosed)) << ended.text();
  EXPECT_TRUE(server.waitForClientsGone());
}

TEST(TrackOnce, ListsKeepComingOnOneConnection) {
  FakeADBServer server;
  server.script({{"OKAY" + adbFrame(""), false}});
  base::ManualClock clock;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<DeviceList> lists;
  auto done = std::async(std::launch::async, [&] {
    return trackOnce(base::Context::background(), clock, server.addr(), [&](DeviceList l) {
      std::lock_guard lock(mu);
      lists.push_back(std::move(l));
      cv.notify_all();
    });
  });
  auto waitLists = [&](std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return lists.size() >= n; });
  };
  ASSERT_TRUE(waitLists(1));
  server.push(adbFrame("P1\tdevice\n"));
  ASSERT_TRUE(waitLists(2));
  server.push(adbFrame(""));
  ASSERT_TRUE(waitLists(3));
  server.hangUp();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(done.get().is(errEOF));
  // Read without the lock: done.get() has returned, so the thread that wrote the lists is
  // finished.
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ(lists[1].size(), 1u);
  EXPECT_TRUE(lists[2].empty());
}

TEST(ReadADBLength, AcceptsFourHexDigitsOfEitherCase) {
  struct StringReader : Reader {
    std::string data;
    std::size_t at = 0;
    base::Result<std::size_t> read(std::span<char> buf) override {
      // Running dry is a plain errEOF here; readADBLength has to turn it into errUnexpectedEOF
      // when part of the length was already read, as with "00" below.
      if (at == data.size()) return base::Error(errEOF);
      buf[0] = data[at++];  // one byte at a time: the framing must not rely on whole reads
      return std::size_t{1};
    }
  };
  // Base 16, high digit first: "0014" is 1 * 16 + 4 = 20 and "00aB" is 10 * 16 + 11 = 171.
  const std::pair<const char*, std::uint32_t> good[] = {{"0000", 0}, {"0014", 20}, {"fFfF", 65535}, {"00aB", 171}};
  for (auto [text, want] : good) {
    StringReader r;
    r.data = text;
    auto n = readADBLength(r);
    ASSERT_TRUE(n.ok()) << text;
    EXPECT_EQ(*n, want);
  }
  // A lenient parser such as strtoul would take the space, the sign and the 0x prefix, so the
  // check has to look at the four characters themselves.
  for (const char* text : {"00g1", " 014", "-001", "0x14"}) {
    StringReader r;
    r.data = text;
    EXPECT_EQ(readADBLength(r).error().text(), "adb sent a bad length " + base::quote(text));
  }
  StringReader shortReader;
  shortReader.data = "00";
  EXPECT_TRUE(readADBLength(shortReader).error().is(errUnexpectedEOF));
}

// Counts calls and lets the test wait for a count, across threads.
class Counter {
 public:
  void add() {
    {
      std::lock_guard lock(mu_);
      ++n_;
    }
    cv_.notify_all();
  }
  bool waitFor(int n) {
    std::unique_lock lock(mu_);
    // The count only goes up, so a caller that comes late returns at once. False means ten seconds
    // of real time passed without reaching `n`.
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return n_ >= n; });
  }
  int value() {
    std::lock_guard lock(mu_);
    return n_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

// Drives watchADB on a manual clock: after each attempt, checks that the next one comes exactly
// `wait` later.
class WatchRun {
 public:
  WatchRun(std::string addr, std::function<base::Error()> ensure) {
    auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
    cancel_ = cancel;
    // The thread uses `this`, so the object must stay in place until the loop ends. The clock and
    // counters are ready because the thread starts in the constructor body, and the address and
    // `ensure` are copied into it.
    done_ = std::async(std::launch::async, [this, ctx = ctx, addr, ensure] {
      watchADB(ctx, clock, addr, [&] {
        ensures.add();
        return ensure();
      },
               [&](DeviceList) { lists.add(); }, [&] { afters.add(); });
    });
  }
  // Cancels before the members go: the destructor of a future from std::async blocks until its
  // thread ends, and the loop goes on until it is cancelled.
  ~WatchRun() { stop(); }

  // After attempt `n` has finished, the loop sleeps exactly `wait` before attempt n+1.
  void expectWait(int n, base::Duration wait) {
    ASSERT_TRUE(afters.waitFor(n));
    // The after-stream call comes before the timer is armed, so both are awaited. For a wait of
    // 500 ms the clock first moves 499 ms, which must wake nothing, then the last one.
    ASSERT_TRUE(clock.waitForPending(1));
    EXPECT_EQ(ensures.value(), n);
    clock.advance(wait - 1ms);
    // Timers fire inside advance(), so a wait that ended early shows as no pending timer, or, if
    // the loop already went round, as a timer of the next wait after one more ensure. Read in
    // this order, both are caught.
    EXPECT_EQ(clock.pending(), 1u) << "woke before " << base::durationText(wait);
    EXPECT_EQ(ensures.value(), n) << "woke before " << base::durationText(wait);
    clock.advance(1ms);
    ASSERT_TRUE(ensures.waitFor(n + 1)) << "still waiting after " << base::durationText(wait);
  }

  bool stop() {
    cancel_();
    // wait_for leaves the future valid, so the destructor may call this again after a test did.
    return done_.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  }

  base::ManualClock clock;
  Counter ensures, lists, afters;

 private:
  base::Cancel cancel_;
  std::future<void> done_;
};

TEST(WatchADB, BacksOffWhileNothingListens) {
  WatchRun run(deadAddr(), [] { return base::Error(); });
  int attempt = 1;
  // Doubling from half a second: after 8 s the next would be 16 s, which is cut to 10 s and stays
  // there.
  for (base::Duration wait : std::initializer_list<base::Duration>{500ms, 1s, 2s, 4s, 8s, 10s, 10s}) {
    SCOPED_TRACE(attempt);
    run.expectWait(attempt++, wait);
  }
  EXPECT_TRUE(run.stop());
  EXPECT_EQ(run.afters.value(), run.ensures.value()) << "after-stream runs after every attempt";
  EXPECT_EQ(run.lists.value(), 0);
}

TEST(WatchADB, FailingEnsureTriesNoConnection) {
  FakeADBServer server;
  WatchRun run(server.addr(), [] { return base::Error("this program has no adb inside it"); });
  run.expectWait(1, 500ms);
  run.expectWait(2, 1s);
  run.expectWait(3, 2s);
  EXPECT_TRUE(run.stop());
  EXPECT_TRUE(server.waitForRequests(0).empty());
  EXPECT_EQ(run.afters.value(), run.ensures.value());
}

TEST(WatchADB, RetriesSoonAfterAStreamThatDeliveredThenStartsOverAtOneSecond) {
  FakeADBServer server;
  // Attempts 1 and 2 fail, 3 delivers a list and ends, later ones are hung up at once.
  server.script({{"", true}, {"", true}, {"OKAY" + adbFrame("A\tdevice\n"), true}});
  WatchRun run(server.addr(), [] { return base::Error(); });
  run.expectWait(1, 500ms);
  run.expectWait(2, 1s);
  // Attempt 3 delivered a list, so its wait is 500 ms where a third failure would have waited 2 s.
  // The failures after it go on with 1 s and 2 s.
  run.expectWait(3, 500ms);
  EXPECT_EQ(run.lists.value(), 1);
  run.expectWait(4, 1s);
  run.expectWait(5, 2s);
  EXPECT_TRUE(run.stop());
  EXPECT_GE(server.waitForRequests(5).size(), 5u) << "attempts 1 to 5 each made a connection";
}

TEST(WatchADB, CancelWhileStreamingReturnsAtOnce) {
  FakeADBServer server;
  server.script({{"OKAY" + adbFrame(""), false}});
  WatchRun run(server.addr(), [] { return base::Error(); });
  ASSERT_TRUE(run.lists.waitFor(1));
  EXPECT_TRUE(run.stop()) << "watchADB did not return";
  EXPECT_EQ(run.afters.value(), 1);
  // No timer is left: after the cancel the loop returns without arming a back-off wait, though the
  // after-stream call still ran once.
  EXPECT_EQ(run.clock.pending(), 0u);
  EXPECT_TRUE(server.waitForClientsGone());
}

TEST(WatchADB, CancelWhileWaitingReturnsAtOnce) {
  WatchRun run(deadAddr(), [] { return base::Error(); });
  ASSERT_TRUE(run.afters.waitFor(1));
  ASSERT_TRUE(run.clock.waitForPending(1));
  EXPECT_TRUE(run.stop());
  EXPECT_EQ(run.ensures.value(), 1);
}

}  // namespace
}  // namespace station
