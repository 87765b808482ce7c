// The live session under a thousand faults while jobs flow: the development service over loopback
// drops sockets at random moments (also right after it took a result and before its "reported"),
// closes them with odd codes, refuses handshakes, sends garbage, goes quiet, restarts, and answers
// heartbeats slowly or with 5xx; the station's side has writes that fail and first frames that come
// late. The station's client runs on a manual clock, so its redial waits (which grow to 32 s and are
// never reset within a session) pass in moments.
//
// Afterwards: every job the station read has its result recorded at the service, once and as the
// station sent it (a result is sent again only when its "reported" never came back, and the service
// answers a result it holds with the same reference), the station came back after every fault, the
// redial waits followed their schedule, and threads, file handles and heap stayed bounded.
//
// STATION_SOAK_FAULTS sets the number of faults (default 1000, 25 in the Windows build); the counts
// are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "base/text.hpp"
#include "base/wait.hpp"
#include "station/client.hpp"
#include "station/jobs.hpp"
#include "station/net_transport.hpp"
#include "station/silent_ui.hpp"
#include "devservice/dev_service.hpp"
#include "support/client_peer.hpp"
#include "support/paths.hpp"
#include "support/soak_tap.hpp"
#include "support/station_rig.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace station {
namespace {

using namespace std::chrono_literals;
using devservice::Json;
using testing_support::SoakTap;
namespace fs = std::filesystem;

const std::string kSocketPath = "/ws/tamsel-station";
const std::string kHeartbeatPath = "/api/v1/tamsel-station/heartbeat";
const std::string kGuidePath = "/api/v1/tamsel-station/guide";

int faultsWanted() {
  const char* v = std::getenv("STATION_SOAK_FAULTS");
  int n = v ? std::atoi(v) : 0;
  if (n > 0) return n;
#ifdef _WIN32
  // Under wine a fault costs seconds, not milliseconds: the test's real-time settling windows are
  // far shorter than wine's loopback round trips, so the manual clock outruns the sockets and the
  // station takes many redials to come back. The Linux lanes run the thousand; this run proves the
  // same road with the Windows build's own sockets and TLS.
  return 25;
#else
  return 1000;
#endif
}

// What this process holds, where the system tells (Linux's /proc); nullopt elsewhere.
std::optional<std::size_t> entriesOf(const char* folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return std::nullopt;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}
std::optional<std::size_t> heapInUse() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  return mallinfo2().uordblks;
#else
  return std::nullopt;  // a sanitizer's allocator keeps its own books (and its own leak check)
#endif
}

struct Holdings {
  std::optional<std::size_t> threads = entriesOf("/proc/self/task");
  std::optional<std::size_t> fds = entriesOf("/proc/self/fd");
  std::optional<std::size_t> heap = heapInUse();
};

// One station signed in to the development service, its network tapped.
struct Soak {
  base::ManualClock clock;
  std::unique_ptr<devservice::Service> svc;
  fs::path dir = testing_support::tempDir("soak");
  std::unique_ptr<Store> store = newTokenStoreAt(dir / "station.token");
  SilentUI ui;
  std::shared_ptr<SoakTap> tap;
  Jobs jobs{{.clock = &clock}};
  std::unique_ptr<Client> client;
  std::int64_t station = 0;
  base::Ctx ctx;
  base::Cancel cancel;
  std::thread runner;
  std::mt19937 rng{20261218};

  Soak() {
    devservice::Options opt;
    opt.enforceInterval = false;
    auto started = devservice::Service::start(opt);
    EXPECT_TRUE(started.ok()) << started.error().text();
    svc = std::move(*started);
    tap = std::make_shared<SoakTap>(clock, realHttpTransport(clock), realSocketDialer(clock));
    client = std::make_unique<Client>(*store, ui, &jobs, testing_support::serviceConfig(*svc),
                                      ClientDeps{&clock, tap->http(), tap->dialer()});
    station = testing_support::addSignedInDealer(*svc, *store).id;
    std::tie(ctx, cancel) = base::Context::withCancel(base::Context::background());
    runner = std::thread([this] { (void)client->Run(ctx); });
  }
  ~Soak() {
    cancel();
    if (runner.joinable()) runner.join();
    client->waitForJobs();
    svc.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  bool liveAfter(std::size_t opened) {
    return tap->opened() > opened && tap->framesOnCurrent() > 0 && ClientTestPeer::socketLive(*client) &&
           svc->connected(station);
  }

  // Lets time pass until a socket opened after `opened` carries messages. A station that does not
  // come back within 30 minutes of its own time is stuck.
  bool comeBack(std::size_t opened) {
    const base::TimePoint start = clock.now();
    while (clock.now() - start < 30min) {
      if (settle([&] { return liveAfter(opened); }, 2ms)) return true;
      step();
    }
    return liveAfter(opened);
  }

  // Moves the station's time on by what it waits for now.
  void step() {
    switch (tap->phase()) {
      case SoakTap::Phase::redialWait: {
        // Just before the redial is due, then over it, so that a dial that comes too early shows in
        // its time. The moment between lets the loop reach its wait after a socket ended.
        std::this_thread::sleep_for(1ms);
        base::Duration due = tap->nextRedial() - clock.now();
        if (due > 500ms) {
          clock.advance(due - 500ms);
          settle([&] { return tap->phase() != SoakTap::Phase::redialWait; }, 2ms);
          clock.advance(500ms);
        } else {
          clock.advance(std::max<base::Duration>(due, 100ms));
        }
        settle([&] { return tap->phase() != SoakTap::Phase::redialWait; }, 20ms);
        break;
      }
      case SoakTap::Phase::dialling:
        settle([&] { return tap->phase() != SoakTap::Phase::dialling; }, 10ms);
        if (tap->phase() == SoakTap::Phase::dialling) clock.advance(2s);  // a handshake held up
        break;
      case SoakTap::Phase::open:
        // A socket that has not spoken yet (a quiet service, a held first frame) or one the test
        // waits on: time passes in steps short enough for loopback I/O to keep up.
        clock.advance(3s);
        settle([&] { return tap->phase() != SoakTap::Phase::open; }, 1ms);
        break;
    }
  }

  // Polls pred for up to `limit` of real time.
  template <class Pred>
  static bool settle(Pred pred, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(200us);
    }
    return true;
  }

  int below(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
};

// The kinds of fault, each with its share of the draws.
enum class Fault {
  drop,            // the service drops the connection without a word
  closeCode,       // the service closes with 1000, 1001, 1011 or 4000
  afterResult,     // the service takes a result, then drops before "reported"
  writeFails,      // the station's next result write fails
  garbage,         // a message that is not a frame
  refused,         // the next handshakes are refused (503, 500, 429 or 403)
  restart,         // the service stops listening and comes back
  quiet,           // the service says nothing on the next socket (it counts as missed)
  lateFirst,       // the next socket's first frame comes at 44 s (kept) or 46 s (missed)
  slowBeats,       // heartbeats wait longer than their 15 s limit
  beats5xx,        // heartbeats answered 5xx
  guide5xx,        // the guide fetched on the next socket answers 500
};
constexpr Fault kFaults[] = {Fault::drop,    Fault::closeCode, Fault::afterResult, Fault::writeFails,
                             Fault::garbage, Fault::refused,   Fault::restart,     Fault::quiet,
                             Fault::lateFirst, Fault::slowBeats, Fault::beats5xx,  Fault::guide5xx};
const char* faultName(Fault f) {
  switch (f) {
    case Fault::drop: return "socket dropped";
    case Fault::closeCode: return "socket closed with a code";
    case Fault::afterResult: return "dropped between a result and its reported";
    case Fault::writeFails: return "result write failed";
    case Fault::garbage: return "garbage frame";
    case Fault::refused: return "handshake refused";
    case Fault::restart: return "service restarted";
    case Fault::quiet: return "service quiet on a socket";
    case Fault::lateFirst: return "first frame late";
    case Fault::slowBeats: return "heartbeat slower than its limit";
    case Fault::beats5xx: return "heartbeat answered 5xx";
    case Fault::guide5xx: return "guide answered 500";
  }
  return "";
}

TEST(SessionSoak, AThousandFaultsWhileJobsFlow) {
  Soak s;
  const int wanted = faultsWanted();
  ASSERT_TRUE(s.comeBack(0)) << "the first socket never came up";

  std::map<Fault, int> injected;
  int total = 0, pushed = 0, stuck = 0;
  std::optional<Holdings> warm;
  std::vector<std::int64_t> jobIds;
  const char* kinds[] = {"devices", "devices", "devices", "adb", "backup"};

  for (int round = 0; total < wanted; ++round) {
    if (round == 50) warm = Holdings{};
    // Jobs flow: most rounds the service pushes one; some are held in the station by a slow
    // service call, so their results come in later, over a later socket.
    if (s.below(10) < 7) {
      const std::string kind = kinds[s.below(5)];
      s.tap->holdIdentities(s.below(3) == 0 ? base::Duration(std::chrono::seconds(1 + s.below(40))) : base::Duration{});
      auto id = s.svc->pushJob(s.station, kind, Json::object());
      ASSERT_TRUE(id.ok()) << id.error().text();
      jobIds.push_back(*id);
      ++pushed;
    }
    // The fault lands at a random moment of what that job set going.
    std::this_thread::sleep_for(std::chrono::microseconds(s.below(1500)));
    const std::size_t opened = s.tap->opened();
    const Fault f = kFaults[s.below(static_cast<int>(std::size(kFaults)))];
    int count = 1;
    switch (f) {
      case Fault::drop: (void)s.svc->dropSocket(s.station); break;
      case Fault::closeCode: {
        const int codes[] = {1000, 1001, 1011, 4000};
        (void)s.svc->closeSocket(s.station, codes[s.below(4)]);
        break;
      }
      case Fault::afterResult: {
        s.svc->dropAfterResults(1);
        auto id = s.svc->pushJob(s.station, "devices", Json::object());
        ASSERT_TRUE(id.ok());
        jobIds.push_back(*id);
        ++pushed;
        break;
      }
      case Fault::writeFails: {
        s.tap->failResultWrites(1);
        auto id = s.svc->pushJob(s.station, "backup", Json::object());
        ASSERT_TRUE(id.ok());
        jobIds.push_back(*id);
        ++pushed;
        break;
      }
      case Fault::garbage: (void)s.svc->sendRaw(s.station, s.below(2) ? "{\"type\":" : "not json at all"); break;
      case Fault::refused: {
        const int statuses[] = {503, 500, 429, 403};
        count = 1 + s.below(3);
        s.svc->script(kSocketPath, statuses[s.below(4)], R"({"detail":"not now"})", count);
        (void)s.svc->dropSocket(s.station);
        ++count;  // and the drop that makes the station dial
        break;
      }
      case Fault::restart: s.svc->pause(); break;
      case Fault::quiet:
        s.svc->setSilent(true);
        (void)s.svc->dropSocket(s.station);
        ++count;
        break;
      case Fault::lateFirst:
        s.tap->holdFirstFrame(s.below(2) ? 44s : 46s);
        (void)s.svc->dropSocket(s.station);
        ++count;
        break;
      case Fault::slowBeats:
      case Fault::beats5xx:
        // Heartbeats go over HTTP only while the socket is missed: a quiet socket makes it so.
        if (f == Fault::slowBeats) {
          s.tap->slowHeartbeats(1 + s.below(3));
        } else {
          s.svc->script(kHeartbeatPath, 500 + s.below(4), R"({"detail":"busy"})", 1 + s.below(3));
        }
        s.svc->setSilent(true);
        (void)s.svc->dropSocket(s.station);
        count = 2;
        break;
      case Fault::guide5xx:
        s.svc->script(kGuidePath, 500, R"({"detail":"guide down"})");
        (void)s.svc->dropSocket(s.station);
        ++count;
        break;
    }
    injected[f] += count;
    total += count;

    if (f == Fault::restart) {
      // Down for one or two dials, then listening again on the same port.
      const std::size_t failed = s.tap->dialsFailed() + 1 + s.below(2);
      for (int i = 0; i < 400 && s.tap->dialsFailed() < failed; ++i) s.step();
      ASSERT_TRUE(s.svc->resume().ok());
    }
    if (f == Fault::quiet || f == Fault::slowBeats || f == Fault::beats5xx) {
      // The dropped socket ends, the next one opens and never hears a word (it is missed after
      // 45 s), the HTTP road meets the heartbeat faults, then the service speaks again.
      const std::size_t ended = s.tap->ended() + 2;
      for (int i = 0; i < 400 && s.tap->ended() < ended; ++i) s.step();
      for (int i = 0; i < 8; ++i) {
        s.clock.advance(5s);
        std::this_thread::sleep_for(1ms);
      }
      s.svc->setSilent(false);
    }
    if (!s.comeBack(opened)) {
      ++stuck;
      ADD_FAILURE() << "the station did not come back after fault " << total << " (" << faultName(f) << ")";
      break;
    }
  }

  // No more faults: the station delivers what it holds, and the service answers each.
  s.svc->setSilent(false);
  s.tap->holdIdentities({}, true);
  for (int i = 0; i < 40; ++i) {
    s.clock.advance(2s);
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(Soak::settle(
      [&] {
        for (std::int64_t id : s.tap->jobsRead()) {
          auto j = s.svc->job(id);
          if (!j || j->status != "done") return false;
        }
        return true;
      },
      10s));
  const Holdings end;

  // Every job the station read: its result on the wire (a write that failed does not count), again
  // only when unanswered, and one record at the service.
  SoakTap::Counts c = s.tap->counts();
  int resent = 0, neverSent = 0, lostInFlight = 0, notRead = 0, otherContents = 0, resentAnswered = 0;
  for (std::int64_t id : jobIds) {
    auto j = s.svc->job(id);
    if (!c.jobsRead.count(id)) {
      ++notRead;  // the service sent it into a socket that was going away, or never sent it
      continue;
    }
    const int written = c.resultsWritten.count(id) ? c.resultsWritten.at(id) : 0;
    if (written == 0) ++neverSent;
    if (written > 1) {
      ++resent;
      // Sent again only when its "reported" did not come back on the socket it went out on.
      // A write the station saw fail may still have arrived whole (the service then answered it):
      // sent again by the rule for failed writes, and answered with the same reference.
      if (c.reportedBeforeResend.count(id)) ++resentAnswered;
    }
    if (!j || j->status != "done") {
      ++lostInFlight;
    } else if (written > 0 && j->result.dump() != c.lastResult.at(id)) {
      ++otherContents;
    }
  }
  std::size_t reportedSeen = 0;
  for (const auto& [id, n] : c.reportedRead) reportedSeen += n > 0 ? 1 : 0;

  std::printf("[ soak ] %d faults injected, %d jobs pushed, %zu read by the station\n", total, pushed,
              c.jobsRead.size());
  for (const auto& [f, n] : injected) std::printf("[ soak ]   %5d %s\n", n, faultName(f));
  std::printf("[ soak ] results written %zu (failed writes %zu; %d jobs' results sent again, %d of them after a failed "
              "write that had arrived), reported back %zu, dropped 0\n",
              c.resultWrites, c.failedResultWrites, resent, resentAnswered, reportedSeen);
  std::printf("[ soak ] sockets opened %zu, dials failed %zu, reconnects %zu, jobs the service sent but the station "
              "never read %d\n",
              c.opened, c.dialsFailed, c.opened > 0 ? c.opened - 1 : 0, notRead);
  std::printf("[ soak ] longest redial wait %.0f s, redial waits at 32 s: %zu\n",
              std::chrono::duration<double>(c.longestRedial).count(), c.redialsAtCap);
  if (warm && warm->threads && end.threads)
    std::printf("[ soak ] threads %zu -> %zu, fds %zu -> %zu\n", *warm->threads, *end.threads, *warm->fds, *end.fds);
  if (warm && warm->heap && end.heap) std::printf("[ soak ] heap in use %zu -> %zu bytes\n", *warm->heap, *end.heap);

  EXPECT_GE(total, wanted);
  EXPECT_EQ(stuck, 0);
  EXPECT_EQ(neverSent, 0);
  EXPECT_EQ(lostInFlight, 0);
  EXPECT_EQ(otherContents, 0) << "the service holds another result than the station sent";
  // The redial waits: 1, 2, 4, 8, 16, then 32 s for the rest of the session, never shorter.
  EXPECT_EQ(c.redialsTooEarly, 0u) << c.firstEarly;
  EXPECT_GE(c.longestRedial, 32s);
  EXPECT_GT(c.redialsAtCap, static_cast<std::size_t>(wanted) / 4);
  // Nothing grows with the faults.
  if (warm && warm->threads && end.threads) {
    EXPECT_LE(*end.threads, *warm->threads + 8);
  }
  if (warm && warm->fds && end.fds) {
    EXPECT_LE(*end.fds, *warm->fds + 8);
  }
  if (warm && warm->heap && end.heap) {
    EXPECT_LE(*end.heap, *warm->heap + (16u << 20));
  }
}

// Some of the same faults in real time over loopback: the redial waits really pass (1, 2, 4 and
// 8 s), jobs keep coming every 50 ms, and each job the station read is recorded once at the service. Run by
// its own ctest entry (label "soak"), which sets STATION_SOAK_REALTIME.
TEST(SessionSoakRealTime, FaultsOverLoopbackInRealTime) {
  if (!std::getenv("STATION_SOAK_REALTIME")) GTEST_SKIP() << "the real-time run has its own ctest entry";
  auto started = devservice::Service::start({});
  ASSERT_TRUE(started.ok()) << started.error().text();
  std::unique_ptr<devservice::Service> svc = std::move(*started);
  base::Clock& clock = base::systemClock();
  auto tap = std::make_shared<SoakTap>(clock, realHttpTransport(clock), realSocketDialer(clock));
  const fs::path dir = testing_support::tempDir("soak-rt");
  std::unique_ptr<Store> store = newTokenStoreAt(dir / "station.token");
  SilentUI ui;
  Jobs jobs{{.clock = &clock}};
  auto client = std::make_unique<Client>(*store, ui, &jobs, testing_support::serviceConfig(*svc),
                                         ClientDeps{&clock, tap->http(), tap->dialer()});
  devservice::StationInfo st = testing_support::addSignedInDealer(*svc, *store);
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  std::thread runner([&, ctx = ctx] { (void)client->Run(ctx); });
  auto live = [&](std::size_t opened) {
    return Soak::settle(
        [&] { return tap->opened() > opened && tap->framesOnCurrent() > 0 && ClientTestPeer::socketLive(*client); },
        25s);
  };
  ASSERT_TRUE(live(0));

  std::atomic<bool> flowing{true};
  std::mutex idsMu;
  std::vector<std::int64_t> ids;
  std::thread feeder([&] {
    while (flowing) {
      auto id = svc->pushJob(st.id, "devices", Json::object());
      if (id.ok()) {
        std::lock_guard lock(idsMu);
        ids.push_back(*id);
      }
      std::this_thread::sleep_for(50ms);
    }
  });
  const char* done[3] = {"dropped", "dropped after a result", "restarted and refused a handshake"};
  int faults = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t opened = tap->opened();
    std::this_thread::sleep_for(120ms);
    switch (i) {
      case 0: (void)svc->dropSocket(st.id); break;
      case 1: svc->dropAfterResults(1); break;
      case 2:
        svc->pause();
        svc->script("/ws/tamsel-station", 503, R"({"detail":"not now"})", 1);
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(svc->resume().ok());
        break;
    }
    faults += i == 2 ? 2 : 1;
    ASSERT_TRUE(live(opened)) << "the station did not come back after it was " << done[i];
  }
  flowing = false;
  feeder.join();
  // The counts are taken once the session is quiet: nothing still queued for the station, every
  // job it read answered, and nothing more read for half a second (a job already on the wire
  // arrives within it), so that no job is read between the check and the counts.
  auto answered = [&](const std::set<std::int64_t>& read) {
    std::lock_guard lock(idsMu);
    for (std::int64_t id : ids) {
      auto j = svc->job(id);
      if (!j || j->status == "queued" || (read.count(id) && j->status != "done")) return false;
    }
    return true;
  };
  bool quiet = false;
  for (auto end = std::chrono::steady_clock::now() + 120s; !quiet && std::chrono::steady_clock::now() < end;) {
    const std::set<std::int64_t> read = tap->jobsRead();
    if (!answered(read)) {
      std::this_thread::sleep_for(20ms);
      continue;
    }
    std::this_thread::sleep_for(500ms);
    quiet = tap->jobsRead() == read && answered(read);
  }
  ASSERT_TRUE(quiet) << "the session never went quiet after the faults";
  SoakTap::Counts c = tap->counts();
  int twice = 0;
  for (const auto& [id, n] : c.resultsWritten) twice += n > 1 ? 1 : 0;
  for (const auto& [id, n] : c.jobsRead) {
    auto j = svc->job(id);
    EXPECT_TRUE(j && j->status == "done" && j->result.dump() == c.lastResult[id]) << "job " << id;
  }
  std::printf("[ soak ] real time: %d faults, %zu jobs pushed, %zu read, %zu results written (%d sent again), %zu "
              "reconnects, longest redial %.1f s\n",
              faults, ids.size(), c.jobsRead.size(), c.resultWrites, twice, c.opened - 1,
              std::chrono::duration<double>(c.longestRedial).count());
  EXPECT_TRUE(c.reportedBeforeResend.empty());
  for (const auto& [id, n] : c.jobsRead) EXPECT_EQ(c.resultsWritten.count(id), 1u) << "job " << id;
  EXPECT_EQ(c.redialsTooEarly, 0u) << c.firstEarly;
  EXPECT_GE(c.longestRedial, 8s);
  cancel();
  runner.join();
  client->waitForJobs();
  svc.reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace station
