/*
 * Wraps an HTTP transport and a socket dialer to count what passes, to delay or fail chosen
 * traffic, and to measure the waits between sockets. The wrappers share one State through a
 * shared_ptr, so a connection that outlives the tap still has its counters. Each dial is booked as
 * started, then as failed or opened, and the destructor of the opened connection books its end;
 * phase() and nextRedial() are worked out from these numbers. The mutex is not held during inner
 * calls or sleeps.
 */
#include "support/soak_tap.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/context.hpp"
#include "base/text.hpp"
#include "base/wait.hpp"

namespace testing_support {

using namespace std::chrono_literals;
using Json = nlohmann::json;

struct SoakTap::State {
  explicit State(base::Clock& c) : clock(c) {}
  // Only a reference: the clock must outlive every connection, whose destructor still reads it.
  base::Clock& clock;
  mutable std::mutex mu;
  Counts counts;
  std::size_t dialsStarted = 0;
  std::size_t ended = 0;
  std::size_t framesOnCurrent = 0;
  std::size_t loopEnds = 0;  // sockets ended plus dials failed: the redial waits so far
  base::TimePoint lastEnd{};
  int failWrites = 0;
  base::Duration holdFirst{};
  std::deque<base::Duration> identityHolds;
  int slowBeats = 0;

  // Doubles while below 30 s, so ends 1 to 6 give 1, 2, 4, 8, 16 and 32 s, and later ones stay at
  // 32 s, the value redialsAtCap is counted from.
  static base::Duration waitAfter(std::size_t ends) {
    base::Duration d = 1s;
    for (std::size_t i = 1; i < ends && d < 30s; ++i) d *= 2;
    return d;
  }
  void endedLocked() {
    ++loopEnds;
    lastEnd = clock.now();
  }
  void dialStarting() {
    std::lock_guard lock(mu);
    ++dialsStarted;
    // The first dial has no earlier end to measure from. loopEnds is not reset by a successful
    // dial, so the expected wait never shrinks.
    if (loopEnds == 0) return;
    const base::Duration gap = clock.now() - lastEnd;
    const base::Duration want = waitAfter(loopEnds);
    counts.longestRedial = std::max(counts.longestRedial, gap);
    if (gap >= 32s) ++counts.redialsAtCap;
    if (gap < want) {
      // Every early redial is counted, but only the first one is described.
      if (counts.redialsTooEarly++ == 0) {
        counts.firstEarly = base::cat("redial ", loopEnds, " came after ", std::chrono::duration<double>(gap).count(),
                                      " s instead of ", std::chrono::duration<double>(want).count(), " s");
      }
    }
  }
  void read(const std::string& text) {
    // With exceptions off, text that is not JSON gives a discarded value: it still counts as a
    // frame but fails the is_object() check.
    Json f = Json::parse(text, nullptr, false);
    std::lock_guard lock(mu);
    ++framesOnCurrent;
    if (!f.is_object()) return;
    const std::string type = f.value("type", "");
    // A job_id that is missing or not an integer is booked under 0.
    const std::int64_t id = f.contains("job_id") && f["job_id"].is_number_integer() ? f["job_id"].get<std::int64_t>() : 0;
    if (type == "job") ++counts.jobsRead[id];
    if (type == "reported") ++counts.reportedRead[id];
  }
};

namespace {

// One open socket. Its end is booked on destruction, not in close() or cancel(), so the redial gap
// starts when the owner lets the object go.
class TapConn final : public station::SocketConn {
 public:
  TapConn(std::unique_ptr<station::SocketConn> inner, std::shared_ptr<SoakTap::State> st, base::Duration hold)
      : inner_(std::move(inner)), st_(std::move(st)), hold_(hold), openedAt_(st_->clock.now()) {
    std::tie(ctx_, cancel_) = base::Context::withCancel(base::Context::background());
  }
  ~TapConn() override {
    cancel_();
    std::lock_guard lock(st_->mu);
    ++st_->ended;
    st_->endedLocked();
  }

  base::Result<std::string> read(base::TimePoint deadline) override {
    auto r = inner_->read(deadline);
    if (first_ && r.ok() && hold_ > base::Duration::zero()) {
      // The frame is on its way for `hold_`: it arrives in time or the read times out.
      const base::TimePoint arrives = openedAt_ + hold_;
      // Counted from the opening, not from this read: with a hold of 10 s, a deadline at 15 s gets
      // the frame at 10 s, while a deadline at 8 s times out at 8 s. The frame has already left
      // the inner socket, so a late one is lost.
      const bool late = arrives >= deadline;
      // Waiting on ctx_ lets cancel() end the hold; cancelling the inner socket alone would not
      // wake this sleep.
      if (base::Error err = base::sleep(ctx_, st_->clock, (late ? deadline : arrives) - st_->clock.now())) {
        return base::Error("websocket: read cancelled");
      }
      if (late) return base::Error("websocket: i/o timeout");
    }
    first_ = false;
    if (r.ok()) st_->read(*r);
    return r;
  }
  base::Error write(const std::string& text, base::TimePoint deadline) override {
    Json f = Json::parse(text, nullptr, false);
    const bool result = f.is_object() && f.value("type", "") == "result";
    const std::int64_t id = result && f.contains("job_id") ? f["job_id"].get<std::int64_t>() : 0;
    if (result) {
      std::lock_guard lock(st_->mu);
      // A planned failure is used up only by a result frame, which then does not reach the inner
      // socket.
      if (st_->failWrites > 0) {
        --st_->failWrites;
        ++st_->counts.failedResultWrites;
        return base::Error("websocket: write: connection reset by peer");
      }
    }
    base::Error err = inner_->write(text, deadline);
    if (result) {
      std::lock_guard lock(st_->mu);
      if (err) {
        ++st_->counts.failedResultWrites;
      } else {
        ++st_->counts.resultWrites;
        // For job 7, the order write, reported, write puts 7 into the set; write, write, reported
        // does not. The count goes up either way.
        if (st_->counts.resultsWritten[id]++ > 0 && st_->counts.reportedRead.count(id)) {
          st_->counts.reportedBeforeResend.insert(id);
        }
        st_->counts.lastResult[id] = f.contains("payload") ? f["payload"].dump() : "null";
      }
    }
    return err;
  }
  base::Error close(int code, base::TimePoint deadline) override { return inner_->close(code, deadline); }
  void cancel() override {
    cancel_();
    inner_->cancel();
  }
  void setReadLimit(std::size_t bytes) override { inner_->setReadLimit(bytes); }
  [[nodiscard]] int peerCloseCode() const override { return inner_->peerCloseCode(); }

 private:
  std::unique_ptr<station::SocketConn> inner_;
  std::shared_ptr<SoakTap::State> st_;
  base::Duration hold_;
  base::TimePoint openedAt_;
  bool first_ = true;
  base::Ctx ctx_;
  base::Cancel cancel_;
};

class TapDialer final : public station::SocketDialer {
 public:
  TapDialer(std::shared_ptr<station::SocketDialer> inner, std::shared_ptr<SoakTap::State> st)
      : inner_(std::move(inner)), st_(std::move(st)) {}
  base::Result<std::unique_ptr<station::SocketConn>> dial(const base::Ctx& ctx, const std::string& url,
                                                          const station::Headers& headers,
                                                          base::Duration limit) override {
    // Has to come before the inner dial: the gap ends where dialling starts, and phase() shows
    // dialling while this count is ahead of failed plus opened.
    st_->dialStarting();
    auto conn = inner_->dial(ctx, url, headers, limit);
    std::lock_guard lock(st_->mu);
    if (!conn.ok()) {
      ++st_->counts.dialsFailed;
      st_->endedLocked();
      return conn.error();
    }
    ++st_->counts.opened;
    st_->framesOnCurrent = 0;
    // Taking the hold also clears it, so it delays one socket only; a failed dial returns earlier
    // and leaves it armed.
    const base::Duration hold = std::exchange(st_->holdFirst, base::Duration{});
    return std::unique_ptr<station::SocketConn>(std::make_unique<TapConn>(std::move(*conn), st_, hold));
  }

 private:
  std::shared_ptr<station::SocketDialer> inner_;
  std::shared_ptr<SoakTap::State> st_;
};

class TapHttp final : public station::HttpTransport {
 public:
  TapHttp(std::shared_ptr<station::HttpTransport> inner, std::shared_ptr<SoakTap::State> st)
      : inner_(std::move(inner)), st_(std::move(st)) {}
  base::Result<station::HttpAnswer> send(const base::Ctx& ctx, const std::string& method, const std::string& url,
                                         const station::Headers& headers, const std::string& body,
                                         std::size_t cap) override {
    base::Duration hold{};
    {
      // The block releases the lock before the sleep; otherwise a held request would stall the
      // sockets and the test's own queries.
      std::lock_guard lock(st_->mu);
      if (base::endsWith(url, "/usb-identities") && !st_->identityHolds.empty()) {
        // Each request takes one hold, oldest first. A zero hold delays nothing but still uses up
        // its turn.
        hold = st_->identityHolds.front();
        st_->identityHolds.pop_front();
      } else if (base::endsWith(url, "/heartbeat") && st_->slowBeats > 0) {
        --st_->slowBeats;
        hold = 20s;
      }
    }
    if (hold > base::Duration::zero()) {
      // If the wait is cut short, the request fails without being sent.
      if (base::Error err = base::sleep(ctx, st_->clock, hold)) return base::Error::wrap(method + " " + url, err);
    }
    return inner_->send(ctx, method, url, headers, body, cap);
  }

 private:
  std::shared_ptr<station::HttpTransport> inner_;
  std::shared_ptr<SoakTap::State> st_;
};

}  // namespace

// Both wrappers copy st_, so the class must declare it before http_ and dialer_: members are
// initialised in declaration order.
SoakTap::SoakTap(base::Clock& clock, std::shared_ptr<station::HttpTransport> http,
                 std::shared_ptr<station::SocketDialer> dialer)
    : st_(std::make_shared<State>(clock)),
      http_(std::make_shared<TapHttp>(std::move(http), st_)),
      dialer_(std::make_shared<TapDialer>(std::move(dialer), st_)) {}
SoakTap::~SoakTap() = default;

std::shared_ptr<station::HttpTransport> SoakTap::http() const { return http_; }
std::shared_ptr<station::SocketDialer> SoakTap::dialer() const { return dialer_; }

SoakTap::Phase SoakTap::phase() const {
  std::lock_guard lock(st_->mu);
  // With 3 dials started, 1 failed and 1 opened, the third is under way. Once it opens and 1
  // socket has ended, 2 opened against 1 ended means open. Before the first dial the answer is
  // redialWait.
  if (st_->dialsStarted > st_->counts.dialsFailed + st_->counts.opened) return Phase::dialling;
  if (st_->counts.opened > st_->ended) return Phase::open;
  return Phase::redialWait;
}

base::TimePoint SoakTap::nextRedial() const {
  std::lock_guard lock(st_->mu);
  // Meaningful only after a socket ended or a dial failed; before that, lastEnd is still its
  // default value.
  return st_->lastEnd + State::waitAfter(st_->loopEnds);
}

std::size_t SoakTap::opened() const {
  std::lock_guard lock(st_->mu);
  return st_->counts.opened;
}
std::size_t SoakTap::ended() const {
  std::lock_guard lock(st_->mu);
  return st_->ended;
}
std::size_t SoakTap::dialsFailed() const {
  std::lock_guard lock(st_->mu);
  return st_->counts.dialsFailed;
}
std::size_t SoakTap::framesOnCurrent() const {
  std::lock_guard lock(st_->mu);
  return st_->framesOnCurrent;
}
std::set<std::int64_t> SoakTap::jobsRead() const {
  std::lock_guard lock(st_->mu);
  std::set<std::int64_t> out;
  for (const auto& [id, n] : st_->counts.jobsRead) out.insert(id);
  return out;
}

void SoakTap::failResultWrites(int n) {
  std::lock_guard lock(st_->mu);
  // Replaces what was left of an earlier plan instead of adding to it.
  st_->failWrites = n;
}
void SoakTap::holdFirstFrame(base::Duration d) {
  std::lock_guard lock(st_->mu);
  st_->holdFirst = d;
}
void SoakTap::holdIdentities(base::Duration d, bool clear) {
  std::lock_guard lock(st_->mu);
  // Clearing drops all waiting holds and ignores the duration.
  if (clear) {
    st_->identityHolds.clear();
    return;
  }
  st_->identityHolds.push_back(d);
}
void SoakTap::slowHeartbeats(int n) {
  std::lock_guard lock(st_->mu);
  st_->slowBeats = n;
}

SoakTap::Counts SoakTap::counts() const {
  std::lock_guard lock(st_->mu);
  // Copied under the lock, so the numbers belong to the same moment.
  return st_->counts;
}

}  // namespace testing_support
