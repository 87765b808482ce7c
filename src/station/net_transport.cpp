#include "station/net_transport.hpp"

#include <atomic>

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

class NetConn final : public SocketConn {
 public:
  explicit NetConn(std::unique_ptr<net::WebSocket> ws) : ws_(std::move(ws)) {}

  base::Result<std::string> read(base::TimePoint deadline) override {
    ws_->setReadDeadline(deadline);
    auto msg = ws_->read();
    if (!msg.ok()) {
      if (const auto* close = msg.error().as<net::WsClose>()) peerCode_ = close->code;
      return msg.error();
    }
    return std::move(msg->data);
  }
  base::Error write(const std::string& text, base::TimePoint deadline) override {
    ws_->setWriteDeadline(deadline);
    return ws_->writeText(text);
  }
  base::Error close(int code, base::TimePoint deadline) override {
    ws_->setWriteDeadline(deadline);
    return ws_->close(code);
  }
  void cancel() override { ws_->closeNow(); }
  void setReadLimit(std::size_t bytes) override { ws_->setReadLimit(bytes); }
  int peerCloseCode() const override { return peerCode_; }

 private:
  std::unique_ptr<net::WebSocket> ws_;
  std::atomic<int> peerCode_{0};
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
      if (const auto* refused = ws.error().as<net::HandshakeRefusal>()) {
        return base::Error::wrapText(ws.error().text(),
                                     base::Error::withPayload(ws.error().text(), HandshakeRefused{refused->status}));
      }
      return ws.error();
    }
    return std::unique_ptr<SocketConn>(new NetConn(std::move(*ws)));
  }

 private:
  base::Clock& clock_;
};

}  // namespace

std::shared_ptr<HttpTransport> realHttpTransport(base::Clock& clock) { return std::make_shared<NetHttp>(clock); }
std::shared_ptr<SocketDialer> realSocketDialer(base::Clock& clock) { return std::make_shared<NetDialer>(clock); }

}  // namespace station
