#include "station/net_transport.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include "net/http.hpp"
#include "net/websocket.hpp"

namespace station {

namespace {

net::Headers toNet(const Headers& headers) {
  net::Headers out;
  for (const auto& [name, value] : headers) out.add(name, value);
  return out;
}

class NetHttp final : public HttpTransport {
 public:
  explicit NetHttp(base::Clock& clock) : client_(options(clock)) {}

  base::Result<HttpAnswer> send(const base::Ctx& ctx, const std::string& method, const std::string& url,
                                const Headers& headers, const std::string& body, std::size_t cap) override {
    net::Request req;
    req.method = method;
    req.url = url;
    req.headers = toNet(headers);
    req.body = body;
    req.bodyCap = cap;
    auto res = client_.send(ctx, std::move(req));
    if (!res.ok()) return res.error();
    return HttpAnswer{res->status, std::move(res->body)};
  }

 private:
  static net::HttpOptions options(base::Clock& clock) {
    net::HttpOptions o;
    o.clock = &clock;
    o.timeLimit = std::chrono::seconds(600);
    return o;
  }
  net::HttpClient client_;
};

// The client wakes its reader with cancel() and then closes with 1000. The net library can only
// wake a blocked read by dropping the connection, which would leave the service without the close
// message; so cancel() starts the close handshake instead: the peer's answer ends the read, and a
// peer that does not answer within the closing limit is dropped. A read deadline that passes ends
// the read the same way (the net library's own read deadline would drop the connection too), so a
// silent service still hears a normal closure.
class NetConn final : public SocketConn {
 public:
  NetConn(std::unique_ptr<net::WebSocket> ws, base::Clock& clock) : ws_(std::move(ws)), clock_(clock) {}
  ~NetConn() override {
    if (closer_.joinable()) closer_.join();
  }

  base::Result<std::string> read(base::TimePoint deadline) override {
    // The timer's callback may already be running when the read ends: it reaches this connection
    // only through `watch`, which the read disarms before returning.
    auto watch = std::make_shared<DeadlineWatch>();
    watch->conn = this;
    base::Timer timer = clock_.afterFunc(deadline - clock_.now(), [watch] {
      std::lock_guard lock(watch->mu);
      if (!watch->conn) return;
      watch->passed = true;
      watch->conn->cancel();
    });
    auto msg = ws_->read();
    timer.stop();
    bool passed;
    {
      std::lock_guard lock(watch->mu);
      watch->conn = nullptr;
      passed = watch->passed;
    }
    if (!msg.ok()) {
      if (passed) return base::Error(net::errTimeout, "websocket: no message before the read deadline: i/o timeout");
      if (const auto* close = msg.error().as<net::WsClose>()) peerCode_ = close->code;
      return msg.error();
    }
    return std::move(msg->data);
  }
  base::Error write(const std::string& text, base::TimePoint deadline) override {
    {
      // Checked and set together, so a write cannot stretch the closing handshake's short limit
      // (the socket has one write deadline) by setting its own after cancel() set that limit.
      std::lock_guard lock(mu_);
      if (closing_) return base::Error("the connection is closing");
      ws_->setWriteDeadline(deadline);
    }
    return ws_->writeText(text);
  }
  base::Error close(int code, base::TimePoint deadline) override {
    {
      std::lock_guard lock(mu_);
      if (closing_) {
        // cancel() has sent the close already; wait for its handshake to end.
        if (closer_.joinable()) closer_.join();
        return closeErr_;
      }
      closing_ = true;
    }
    ws_->setWriteDeadline(deadline);
    return ws_->close(code);
  }
  void cancel() override {
    std::lock_guard lock(mu_);
    if (closing_) return;
    closing_ = true;
    closer_ = std::thread([this] {
      ws_->setWriteDeadline(clock_.now() + kClosingLimit);
      base::Error err = ws_->close(kCloseNormal);
      // A failed close (the connection was gone, or the peer did not answer) must still wake the reader.
      if (err) ws_->closeNow();
      closeErr_ = err;
    });
  }
  void setReadLimit(std::size_t bytes) override { ws_->setReadLimit(bytes); }
  int peerCloseCode() const override { return peerCode_; }

 private:
  static constexpr int kCloseNormal = 1000;
  static constexpr auto kClosingLimit = std::chrono::seconds(2);

  std::unique_ptr<net::WebSocket> ws_;
  base::Clock& clock_;
  struct DeadlineWatch {
    std::mutex mu;
    NetConn* conn = nullptr;  // null once the read has ended
    bool passed = false;      // the read then ended by its deadline, whatever the peer answered
  };

  std::atomic<int> peerCode_{0};
  std::mutex mu_;
  bool closing_ = false;
  std::thread closer_;
  base::Error closeErr_;  // written by closer_ before it ends; read after joining it
};

class NetDialer final : public SocketDialer {
 public:
  explicit NetDialer(base::Clock& clock) : clock_(clock) {}

  base::Result<std::unique_ptr<SocketConn>> dial(const base::Ctx& ctx, const std::string& url, const Headers& headers,
                                                 base::Duration limit) override {
    net::WsDialOptions o;
    o.clock = &clock_;
    o.headers = toNet(headers);
    o.handshakeLimit = limit;
    auto ws = net::WebSocket::dial(ctx, url, std::move(o));
    if (!ws.ok()) {
      if (const auto* refused = ws.error().as<net::HandshakeRefusal>())
        return base::Error::withPayload(ws.error().text(), HandshakeRefused{refused->status});
      return ws.error();
    }
    return std::unique_ptr<SocketConn>(new NetConn(std::move(*ws), clock_));
  }

 private:
  base::Clock& clock_;
};

}  // namespace

std::shared_ptr<HttpTransport> realHttpTransport(base::Clock& clock) { return std::make_shared<NetHttp>(clock); }
std::shared_ptr<SocketDialer> realSocketDialer(base::Clock& clock) { return std::make_shared<NetDialer>(clock); }

}  // namespace station
