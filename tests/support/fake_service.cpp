/*
 * Plays the service's side of HTTP and WebSocket traffic in memory, recording what the client
 * sends and answering from what the test supplies. FakeDialer gives each dial the next scripted
 * outcome; an accepted one is wrapped so that client and test share a single FakeConn. There, read
 * takes the messages the test pushed, and write stores what the test later inspects. Each fake
 * guards its state with its own mutex. Read deadlines follow the supplied clock, while the test's
 * waiting helpers are bounded by ten seconds of real time.
 */
#include "support/fake_service.hpp"

#include "base/text.hpp"

namespace testing_support {

namespace {
// A connection borrowed by the client while the test keeps its own handle.
class Borrowed final : public station::SocketConn {
 public:
  explicit Borrowed(std::shared_ptr<FakeConn> c) : c_(std::move(c)) {}
  base::Result<std::string> read(base::TimePoint d) override { return c_->read(d); }
  base::Error write(const std::string& t, base::TimePoint d) override { return c_->write(t, d); }
  base::Error close(int code, base::TimePoint d) override { return c_->close(code, d); }
  void cancel() override { c_->cancel(); }
  void setReadLimit(std::size_t b) override { c_->setReadLimit(b); }
  int peerCloseCode() const override { return c_->peerCloseCode(); }

 private:
  // Shared because dial must return a unique_ptr: when the client destroys its wrapper, the test's
  // handle still reaches the messages and close code.
  std::shared_ptr<FakeConn> c_;
};
}  // namespace

std::string SeenRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (base::toLower(k) == base::toLower(name)) return v;
  }
  return "<none>";
}

void FakeHttp::setHandler(Handler h) {
  std::lock_guard lock(mu_);
  handler_ = std::move(h);
}

base::Result<station::HttpAnswer> FakeHttp::send(const base::Ctx& ctx, const std::string& method, const std::string& url,
                                                 const station::Headers& headers, const std::string& body,
                                                 std::size_t cap) {
  SeenRequest r{method, url, headers, body};
  Handler h;
  {
    std::lock_guard lock(mu_);
    seen_.push_back(r);
    // The handler is copied so that it runs without the lock; it may then call requests() or
    // setHandler() without deadlock.
    h = handler_;
  }
  cv_.notify_all();
  // Checked after recording, so a request whose context is already done still counts as seen.
  if (ctx->done()) return base::Error::wrap(base::cat(method, " ", base::quote(url)), ctx->err());
  if (!h) return base::Error("dial tcp 127.0.0.1:9: connect: connection refused");
  auto answer = h(r);
  // An oversized body is cut, not refused: with a cap of 10, a 25-byte body arrives as its first
  // 10 bytes and the answer stays ok.
  if (answer.ok() && answer->body.size() > cap) answer->body.resize(cap);
  return answer;
}

std::vector<SeenRequest> FakeHttp::requests() {
  std::lock_guard lock(mu_);
  return seen_;
}

bool FakeHttp::waitCount(const std::string& suffix, std::size_t n) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
    std::size_t c = 0;
    // The suffix is matched against the whole URL, so "/jobs" does not count a request to
    // "/jobs?x=1".
    for (const auto& r : seen_) c += base::endsWith(r.url, suffix) ? 1 : 0;
    return c >= n;
  });
}

std::size_t FakeHttp::count(const std::string& suffix) {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& r : seen_) n += base::endsWith(r.url, suffix) ? 1 : 0;
  return n;
}

base::Result<std::string> FakeConn::read(base::TimePoint deadline) {
  {
    std::lock_guard lock(mu_);
    // Cleared first, or the expired deadline of an earlier read would end this one at once.
    timedOut_ = false;
  }
  // Set up before the lock is taken, since the callback locks the same mutex and would deadlock if
  // it ran straight away on this thread.
  base::Timer timer = clock_.afterFunc(deadline - clock_.now(), [this] {
    {
      std::lock_guard lock(mu_);
      timedOut_ = true;
    }
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !incoming_.empty() || peerCode_ != 0 || cancelled_ || timedOut_; });
  // Queued messages win over a close, a cancel or a timeout. After push("a") and
  // closeFromService(1000), the first read returns "a" and the second fails with "websocket: close
  // 1000".
  if (!incoming_.empty()) {
    std::string msg = std::move(incoming_.front());
    incoming_.pop_front();
    // A limit of 0 means none, and a message exactly at the limit passes. One that is too long has
    // already left the queue, so the next read moves on to the following message.
    if (limit_ && msg.size() > limit_) return base::Error("websocket: read limit exceeded");
    return msg;
  }
  if (peerCode_ != 0) return base::Error(base::cat("websocket: close ", peerCode_));
  if (cancelled_) return base::Error("use of closed network connection");
  return base::Error("i/o timeout");
}

base::Error FakeConn::write(const std::string& text, base::TimePoint) {
  std::lock_guard lock(mu_);
  // A close from the service does not fail writes; only failWrites(), close() and cancel() do.
  if (failWrites_ || cancelled_) return base::Error("broken pipe");
  sent_.push_back(text);
  cv_.notify_all();
  return base::Error();
}

base::Error FakeConn::close(int code, base::TimePoint) {
  std::lock_guard lock(mu_);
  // The code is kept apart from the cancelled flag, so a test can tell close(), which records its
  // code, from cancel(), which leaves 0.
  stationCode_ = code;
  cancelled_ = true;
  cv_.notify_all();
  return base::Error();
}

void FakeConn::cancel() {
  std::lock_guard lock(mu_);
  cancelled_ = true;
  cv_.notify_all();
}

int FakeConn::peerCloseCode() const {
  std::lock_guard lock(mu_);
  return peerCode_;
}

void FakeConn::push(const std::string& text) {
  std::lock_guard lock(mu_);
  incoming_.push_back(text);
  cv_.notify_all();
}

void FakeConn::closeFromService(int code) {
  std::lock_guard lock(mu_);
  peerCode_ = code;
  cv_.notify_all();
}

void FakeConn::failWrites(bool fail) {
  std::lock_guard lock(mu_);
  failWrites_ = fail;
}

std::vector<std::string> FakeConn::sent() {
  std::lock_guard lock(mu_);
  return sent_;
}

bool FakeConn::waitSent(std::size_t n) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return sent_.size() >= n; });
}

int FakeConn::stationCloseCode() {
  std::lock_guard lock(mu_);
  return stationCode_;
}

void FakeDialer::willAccept(std::shared_ptr<FakeConn> conn) {
  std::lock_guard lock(mu_);
  script_.push_back({std::move(conn), 0, ""});
}

void FakeDialer::willRefuse(int status) {
  std::lock_guard lock(mu_);
  script_.push_back({nullptr, status, ""});
}

void FakeDialer::willFail(const std::string& text) {
  std::lock_guard lock(mu_);
  script_.push_back({nullptr, 0, text});
}

base::Result<std::unique_ptr<station::SocketConn>> FakeDialer::dial(const base::Ctx&, const std::string& url,
                                                                    const station::Headers& headers, base::Duration) {
  Outcome o;
  {
    std::lock_guard lock(mu_);
    // Recorded before the outcome is known, so dials() counts failed attempts too, and the same
    // index in both lists belongs to the same dial.
    urls_.push_back(url);
    headers_.push_back(headers);
    if (script_.empty()) return base::Error("dial tcp 127.0.0.1:9: connect: connection refused");
    o = script_.front();
    script_.pop_front();
  }
  if (o.conn) return std::unique_ptr<station::SocketConn>(new Borrowed(o.conn));
  if (o.status) {
    // The status travels as a payload as well as in the text, so the caller need not parse
    // "websocket: bad handshake (401)" to get 401.
    return base::Error::withPayload(base::cat("websocket: bad handshake (", o.status, ")"),
                                    station::HandshakeRefused{o.status});
  }
  return base::Error(o.failure);
}

std::size_t FakeDialer::dials() {
  std::lock_guard lock(mu_);
  return urls_.size();
}

std::vector<std::string> FakeDialer::urls() {
  std::lock_guard lock(mu_);
  return urls_;
}

std::vector<station::Headers> FakeDialer::headers() {
  std::lock_guard lock(mu_);
  return headers_;
}

}  // namespace testing_support
