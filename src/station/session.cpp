#include <atomic>
#include <thread>

#include "base/log.hpp"
#include "base/text.hpp"
#include "station/client.hpp"

namespace station {

namespace {
constexpr const char* kSocketPath = "/ws/tamsel-station";
constexpr const char* kHeartbeatPath = "/api/v1/tamsel-station/heartbeat";
constexpr std::size_t kReadLimit = kFrameLimit;
constexpr auto kHandshakeLimit = std::chrono::seconds(20);
// The socket: our ping, and how long the service may take to send its first frame after the
// handshake and each later one before the socket counts as gone.
constexpr auto kSocketBeat = std::chrono::seconds(30);
constexpr auto kFirstFrameLimit = std::chrono::seconds(45);
constexpr auto kLaterFrameLimit = std::chrono::seconds(95);
constexpr auto kWriteLimit = std::chrono::seconds(15);
constexpr auto kCloseLimit = std::chrono::seconds(2);
// The HTTP fallback beside the socket: its heartbeat, sooner again after one that did not answer.
constexpr auto kHeartbeatEvery = std::chrono::seconds(30);
constexpr auto kHeartbeatRetry = std::chrono::seconds(5);
constexpr auto kHeartbeatLimit = std::chrono::seconds(15);
// A lost socket is dialled again after a wait that doubles up to its cap.
constexpr auto kRedialFirst = std::chrono::seconds(1);
constexpr auto kRedialCap = std::chrono::seconds(30);
constexpr int kCloseNormal = 1000;
constexpr int kCloseRevoked = 4401;
constexpr int kCloseTakenOver = 4409;
}  // namespace

Client::SocketTimes Client::socketTimes() { return {kSocketBeat, kFirstFrameLimit, kLaterFrameLimit}; }

base::Result<std::unique_ptr<SocketConn>> Client::dial(const base::Ctx& ctx, const std::string& path) {
  auto url = SocketURL(cfg_.Host, path);
  if (!url.ok()) return url.error();
  Headers headers = {{"Authorization", "Bearer " + token()}};
  auto conn = dialer_->dial(ctx, *url, headers, kHandshakeLimit);
  if (!conn.ok()) {
    const HandshakeRefused* refused = conn.error().as<HandshakeRefused>();
    // A 4xx alone does not end the session: tokenRefused is asked as well, and only its yes
    // becomes errRevoked. Any other failure goes back as it came, and connectLoop dials again.
    if (refused && refused->status >= 400 && refused->status <= 499 && tokenRefused(ctx)) return base::Error(errRevoked);
    return conn.error();
  }
  (*conn)->setReadLimit(kReadLimit);
  return conn;
}

// The turn check and the push share turnMu_, so endResultsTurn cannot slip in between and leave an
// old result in the emptied queue.
void Client::queueResultOf(std::uint64_t turn, Frame f, bool putBack) {
  std::lock_guard lock(turnMu_);
  if (turn != turn_) return;
  if (putBack) {
    (void)results_.pushFront(std::move(f));
  } else {
    results_.pushDropOldest(std::move(f));
  }
}

void Client::endResultsTurn() {
  std::lock_guard lock(turnMu_);
  // From here on, a frame that carries the old number is ignored by queueResultOf and
  // sentResultOf. A job begun in turn 3 that finishes in turn 4 therefore queues nothing.
  ++turn_;
  while (results_.tryPop()) {
  }
  unreported_.clear();
}

void Client::sentResultOf(std::uint64_t turn, Frame f) {
  std::lock_guard lock(turnMu_);
  if (turn != turn_) return;
  // Never more than the queue holds: the oldest would be the first dropped on its way back.
  if (unreported_.size() >= results_.capacity()) unreported_.pop_front();
  unreported_.push_back(std::move(f));
}

void Client::reportedResult(std::int64_t jobID) {
  std::lock_guard lock(turnMu_);
  std::erase_if(unreported_, [jobID](const Frame& f) { return f.JobID == jobID; });
}

void Client::requeueUnreported(std::uint64_t turn) {
  std::lock_guard lock(turnMu_);
  // Example: A and B were sent and C is waiting. B goes to the front, then A, so the queue reads
  // A, B, C. With room for only one, B returns and A is lost.
  if (turn == turn_) {
    // Newest first onto the front, so the queue holds them in the order they were sent, ahead of
    // results that finished since; a full queue keeps the newer ones.
    for (auto it = unreported_.rbegin(); it != unreported_.rend(); ++it) {
      if (!results_.pushFront(*it)) break;
    }
  }
  unreported_.clear();
}

bool Client::socketLive() {
  std::lock_guard lock(view_.mu);
  return view_.live;
}

bool Client::socketMissing() {
  std::lock_guard lock(view_.mu);
  return view_.missed;
}

// The caller holds view_.mu. A pending job not marked as pendingOnSocket stays pending.
void Client::abandonPendingLocked() {
  if (view_.pendingOnSocket) {
    view_.abandoned.insert(view_.pendingJob);
    view_.pending = false;
    view_.pendingOnSocket = false;
  }
}

void Client::setRoads(Road change) {
  bool online, onlineBefore, liveBefore, liveAfter, abandoned = false;
  {
    std::lock_guard lock(view_.mu);
    onlineBefore = view_.live || view_.httpOK;
    liveBefore = view_.live;
    switch (change) {
      // After a miss, an open connection is not yet live; the first frame has to arrive
      // (socketFlowing).
      case Road::socketOpened: view_.live = !view_.missed; break;
      case Road::socketFlowing:
        view_.live = true;
        view_.missed = false;
        view_.httpOK = false;
        break;
      case Road::socketClosed: view_.live = false; break;
      case Road::socketMissed:
        view_.live = false;
        view_.missed = true;
        abandoned = view_.pendingOnSocket;
        abandonPendingLocked();
        break;
      // An answer counts only while the socket is missed, so a late one cannot set httpOK once
      // frames flow again.
      case Road::httpAnswered: view_.httpOK = view_.missed; break;
      case Road::httpNotAnswered: view_.httpOK = false; break;
      case Road::roadsDown:
        // Also forgets a missed socket, so an HTTP answer still in flight from the session that
        // just ended cannot count as online again.
        view_.live = false;
        view_.httpOK = false;
        view_.missed = false;
        break;
    }
    online = view_.live || view_.httpOK;
    liveAfter = view_.live;
  }
  // Called after view_.mu is released, like notify below, so neither runs under the lock.
  ui_.Online(online);
  if (online != onlineBefore || liveAfter != liveBefore) notify();
  if (abandoned) notify();
  // httpRoad sleeps on this until a socket is missed; without the wake it would not start its
  // heartbeats.
  if (change == Road::socketMissed) wakeHTTP_.notify();
}

base::Error Client::heartbeat(const base::Ctx& ctx) {
  auto [limited, release] = base::Context::withTimeout(ctx, clock_, kHeartbeatLimit);
  Json body = {{"version", cfg_.Version}};
  base::Error err = doRequest(limited, "POST", kHeartbeatPath, true, &body, nullptr);
  release();
  return err;
}

void Client::httpRoad(const base::Ctx& run, const std::function<void()>& revoked) {
  std::string lastBeatReason;
  while (!run->done()) {
    if (!socketMissing()) {
      if (!wakeHTTP_.wait(run)) return;
      continue;
    }
    base::Error err = heartbeat(run);
    if (run->done()) return;
    // The reason goes to the log once, when it first appears or changes, not on every retry.
    if (!err) {
      lastBeatReason.clear();
    } else if (err.text() != lastBeatReason) {
      lastBeatReason = err.text();
      base::logLine("heartbeat: " + lastBeatReason);
    }
    base::Duration next = kHeartbeatEvery;
    const APIError* api = asAPIError(err);
    if (!err || (api && api->Status == 429)) {
      setRoads(Road::httpAnswered);
    } else if (api && api->Status == 401) {
      revoked();
      return;
    } else if (api && api->Status == 404) {
      setRoads(Road::httpNotAnswered);
    } else {
      setRoads(Road::httpNotAnswered);
      next = kHeartbeatRetry;
    }
    if (base::sleep(run, clock_, next)) return;
  }
}

base::Error Client::connectLoop(const base::Ctx& session) {
  auto [run, cancelRun] = base::Context::withCancel(session);
  std::thread road([this, run = run, cancelRun = cancelRun] {
    httpRoad(run, [cancelRun] { cancelRun(base::Error(errRevoked)); });
  });
  auto stopCheck = [&, run = run]() -> base::Error {
    if (session->done()) return session->err();
    if (run->done() && run->cause().is(errRevoked)) return base::Error(errRevoked);
    return base::Error();
  };
  base::Error result;
  base::Duration redial = kRedialFirst;
  for (;;) {
    base::Error ended = serveOnce(run);
    if (base::Error stop = stopCheck()) {
      result = stop;
      break;
    }
    if (ended.is(errRevoked) || ended.is(errAnotherCopy)) {
      result = ended;
      break;
    }
    // Once per reason while the socket keeps failing the same way; a socket that carried
    // messages starts the count again.
    if (ended && ended.text() != socketReason_) {
      socketReason_ = ended.text();
      base::logLine("live connection: " + socketReason_);
    }
    base::Error waited = base::sleep(run, clock_, redial);
    if (redial < kRedialCap) redial *= 2;
    if (waited) {
      result = stopCheck();
      break;
    }
  }
  cancelRun();
  road.join();
  return result;
}

void Client::writer(SocketConn& conn, const base::Ctx& sock, const base::Cancel& cancelSock,
                    base::Queue<Frame>& outgoing, std::uint64_t turn) {
  base::Notifier wake;
  results_.attach(&wake);
  outgoing.attach(&wake);
  // A flag, not a count: ticks that pass during a slow write merge into one heartbeat.
  std::atomic<bool> beatDue{false};
  base::Ticker ticker(clock_, kSocketBeat, [&] {
    beatDue = true;
    wake.poke();
  });
  auto send = [&](const Frame& f) { return conn.write(f.encode(), clock_.now() + kWriteLimit); };
  for (;;) {
    if (sock->done()) break;
    // The hello goes first, then results, then the tick.
    if (auto f = outgoing.tryPop()) {
      if (send(*f)) {
        cancelSock();
        break;
      }
      continue;
    }
    if (auto f = results_.tryPop()) {
      // Noted before the write returns: its "reported" may be read first.
      sentResultOf(turn, *f);
      if (send(*f)) {
        // Taken out of unreported_ before it is put back, or requeueUnreported would queue the
        // same result twice.
        reportedResult(f->JobID);
        queueResultOf(turn, std::move(*f), true);
        cancelSock();
        break;
      }
      continue;
    }
    if (beatDue.exchange(false)) {
      if (send(Frame{"heartbeat"})) {
        cancelSock();
        break;
      }
      continue;
    }
    wake.wait(sock);
  }
  // The ticker and both queues point at the local `wake`, so all three must let go before it is
  // destroyed.
  ticker.stop();
  results_.attach(nullptr);
  outgoing.attach(nullptr);
}

base::Error Client::serveOnce(const base::Ctx& ctx) {
  auto dialed = dial(ctx, kSocketPath);
  if (!dialed.ok()) {
    if (!dialed.error().is(errRevoked) && !ctx->done()) setRoads(Road::socketMissed);
    return dialed.error();
  }
  std::unique_ptr<SocketConn> conn = std::move(*dialed);
  setRoads(Road::socketOpened);
  std::uint64_t turn;
  {
    std::lock_guard lock(mu_);
    turn = sessionTurn_;
  }

  auto [sock, cancelSock] = base::Context::withCancel(ctx);
  SocketConn* raw = conn.get();
  base::DoneRegistration watcher = sock->onDone([raw] { raw->cancel(); });
  // The hello is queued before the writer starts, so it is the first message on every socket.
  base::Queue<Frame> outgoing(16);
  Frame hello{"hello"};
  hello.Payload = Hello{cfg_.Version, cfg_.MachineName}.toJson();
  outgoing.tryPush(std::move(hello));
  std::thread writerTask([&, sock = sock, cancelSock = cancelSock] { writer(*raw, sock, cancelSock, outgoing, turn); });
  std::thread guideTask([this, sock = sock] { refreshGuide(sock); });

  base::Error readErr;
  std::uint64_t n = 0;
  for (;;) {
    if (sock->done()) {
      readErr = sock->err();
      break;
    }
    auto text = conn->read(clock_.now() + (n == 0 ? kFirstFrameLimit : kLaterFrameLimit));
    if (!text.ok()) {
      readErr = text.error();
      break;
    }
    auto frame = Frame::decode(*text);
    if (!frame.ok()) {
      readErr = frame.error();
      break;
    }
    if (n == 0) {
      setRoads(Road::socketFlowing);
      socketReason_.clear();
    }
    ++n;
    const Frame& f = *frame;
    if (f.Type == "revoked") {
      readErr = base::Error(errRevoked);
      break;
    }
    if (f.Type == "reported") {
      reportedResult(f.JobID);
      reported(f.JobID, f.Reference);
    } else if (f.Type == "job") {
      handleJobFrame(f, ctx, turn);
    }
  }
  cancelSock();
  writerTask.join();
  guideTask.join();
  requeueUnreported(turn);
  watcher.reset();
  (void)conn->close(kCloseNormal, clock_.now() + kCloseLimit);

  int peerCode = conn->peerCloseCode();
  if (readErr.is(errRevoked) || peerCode == kCloseRevoked) {
    setRoads(Road::socketClosed);
    return base::Error(errRevoked);
  }
  if (peerCode == kCloseTakenOver) {
    setRoads(Road::socketClosed);
    return base::Error(errAnotherCopy);
  }
  if (n > 0 || ctx->done()) {
    setRoads(Road::socketClosed);
  } else {
    setRoads(Road::socketMissed);
  }
  return readErr;
}

}  // namespace station
