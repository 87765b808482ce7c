/*
 * Serves HTTP on one accept thread plus one thread per connection, each running its own driver so
 * that asynchronous socket calls read as blocking ones. acceptLoop() hands each new connection to
 * serve(), which reads requests in turn, wraps each in an Exchange and passes it to the handler.
 * The Exchange records whether an answer was given, whether the connection may be reused and
 * whether it went to a WebSocket, and serve() acts on those flags. Cancelling the stop context
 * triggers the alarms that close the acceptor and sockets, so blocked threads return and stop()
 * can join them.
 */
#include "net/server.hpp"

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <condition_variable>
#include <list>
#include <thread>

#include "base/log.hpp"
#include "base/text.hpp"
#include "net/transport.hpp"

namespace net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using detail::Alarm;
using detail::error_code;
using detail::Stop;
using detail::tcp;

namespace {

beast::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }
std::string_view ssv(beast::string_view s) { return {s.data(), s.size()}; }

// The token must be given in lower case, as only the header's side is lowered. "Connection:
// keep-alive, Upgrade" holds "upgrade" as its second part.
bool headerHasToken(const Headers& h, std::string_view name, std::string_view token) {
  for (const auto& f : h.fields()) {
    if (base::toLower(f.name) != base::toLower(name)) continue;
    for (const auto& part : base::split(f.value, ",")) {
      if (base::toLower(base::trimSpace(part)) == token) return true;
    }
  }
  return false;
}

}  // namespace

void ServerExchange::respond(int status, std::string body, std::string_view contentType) {
  ServerResponse r;
  r.status = status;
  if (!body.empty() && !contentType.empty()) r.headers.set("Content-Type", contentType);
  r.body = std::move(body);
  respond(std::move(r));
}

// State shared by the accept thread, the connection threads and the caller. Threads hold plain
// pointers to it, so stop() must join them all before it is destroyed.
struct HttpServer::Impl {
  ServerOptions opt;
  ServerHandler handler;
  std::shared_ptr<detail::ssl::context> tls;
  detail::Driver acceptDrv;
  // Built from acceptDrv, so it must stay declared after it; members are initialised in
  // declaration order.
  tcp::acceptor acceptor{acceptDrv.ioc()};
  std::shared_ptr<Alarm> acceptAlarm = std::make_shared<Alarm>();
  base::Ctx stopCtx;
  base::Cancel cancelStop;
  base::DoneRegistration acceptWatch;
  std::atomic<std::uint64_t> acceptedCount{0};
  std::uint16_t port = 0;
  std::thread acceptThread;
  std::atomic<bool> stopped{false};

  struct Worker {
    std::thread thread;
    // Shared with the thread itself, which sets it last, so reapLocked() can tell which threads it
    // can join without waiting for a connection.
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex mu;
  std::condition_variable endedCv;
  std::uint64_t endedCount = 0;  // guarded by mu
  std::list<Worker> workers;

  void acceptLoop();
  void serve(std::unique_ptr<detail::Conn> conn, std::uint64_t id);
  void reapLocked();
};

namespace {

class Exchange final : public ServerExchange {
 public:
  // conn is a reference to the pointer that serve() owns, so upgrade() can move the connection out
  // of it.
  Exchange(HttpServer::Impl& server, std::unique_ptr<detail::Conn>& conn, Alarm& alarm, ServerRequest req,
           bool head, bool keepAlive)
      : server_(server), conn_(conn), alarm_(alarm), req_(std::move(req)), head_(head), keepAlive_(keepAlive) {}

  using ServerExchange::respond;
  const ServerRequest& request() const override { return req_; }

  void respond(ServerResponse r) override {
    if (done_) return;
    done_ = true;
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(r.status), 11};
    // insert adds a field even if the name is there already, so repeated headers such as
    // Set-Cookie all go out.
    for (const auto& f : r.headers.fields()) res.insert(bsv(f.name), bsv(f.value));
    res.body() = std::move(r.body);
    keepAlive_ = keepAlive_ && !r.close;
    res.keep_alive(keepAlive_);
    // Sets Content-Length from the body, so it must come after the body is in place.
    res.prepare_payload();
    bool finished = false;
    error_code ec;
    if (head_) {
      // An answer to HEAD carries the headers, with the Content-Length of the body, but none of
      // the body's bytes.
      bhttp::response_serializer<bhttp::string_body> sr(res);
      bhttp::async_write_header(conn_->stream, sr, [&](error_code e, std::size_t) {
        ec = e;
        finished = true;
      });
      conn_->drv.runUntil(finished);
    } else {
      bhttp::async_write(conn_->stream, res, [&](error_code e, std::size_t) {
        ec = e;
        finished = true;
      });
      conn_->drv.runUntil(finished);
    }
    if (ec) keepAlive_ = false;
  }

  void sendRaw(std::string_view bytes) override {
    if (done_) return;
    done_ = true;
    keepAlive_ = false;
    bool finished = false;
    asio::async_write(conn_->stream, asio::buffer(bytes.data(), bytes.size()), [&](error_code, std::size_t) {
      finished = true;
    });
    conn_->drv.runUntil(finished);
  }

  // Marking the exchange as answered keeps serve() from sending its default 200.
  void drop() override {
    done_ = true;
    keepAlive_ = false;
  }

  void hang() override {
    server_.stopCtx->wait();
    drop();
  }

  base::Result<std::unique_ptr<WebSocket>> upgrade(std::size_t readLimit, Headers responseHeaders) override {
    if (done_) return base::Error("websocket: the request was already answered");
    if (!headerHasToken(req_.headers, "Upgrade", "websocket") || !headerHasToken(req_.headers, "Connection", "upgrade")) {
      respond(400, "not a websocket upgrade\n");
      return base::Error("websocket: not a websocket upgrade request");
    }
    done_ = true;
    keepAlive_ = false;
    // The alarm's close callback holds a raw pointer to the connection, so it is detached before
    // ownership moves on; from here the stop context passed to acceptWebSocket takes over.
    alarm_.detach();
    handedOver_ = true;
    return detail::acceptWebSocket(std::move(conn_), req_, responseHeaders, readLimit, server_.opt.clock,
                                   server_.stopCtx);
  }

  void tunnel() override {
    if (done_) return;
    done_ = true;
    keepAlive_ = false;
    auto target = parseUrl("tcp://" + req_.target);
    error_code ec;
    // Only literal IP addresses pass; a host name sets ec and ends in the 502 below without a
    // lookup.
    auto addr = target ? asio::ip::make_address(target->host, ec) : asio::ip::address();
    tcp::socket out(conn_->drv.ioc());
    bool finished = false;
    if (target && !ec) {
      out.async_connect(tcp::endpoint(addr, target->port), [&](error_code e) {
        ec = e;
        finished = true;
      });
      conn_->drv.runUntil(finished);
    }
    if (!target || ec) {
      // sendRaw() ignores an exchange that is already answered, so the mark is taken back first.
      done_ = false;
      return sendRaw("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    static const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    finished = false;
    asio::async_write(conn_->stream, asio::buffer(ok), [&](error_code e, std::size_t) {
      ec = e;
      finished = true;
    });
    conn_->drv.runUntil(finished);
    if (ec) return;

    // Both directions at once; when either ends, both sockets close (the server's stop closes the
    // client's side through the connection's alarm, which ends the other direction too).
    std::array<char, 16384> up{}, down{};
    // Counts the directions still running. Each calls end() once: the first call closes both
    // sockets, which fails the other's pending operation, so open goes 2, 1, 0. allDone waits for
    // both, because the callbacks use buffers and variables of this stack frame.
    int open = 2;
    bool allDone = false;
    auto end = [&] {
      error_code ignored;
      out.close(ignored);
      conn_->stream.close();
      allDone = --open == 0;
    };
    // std::function objects, so that each lambda can call itself by name for the next chunk. The
    // next read starts only after the last write is done, so a slow receiver holds back its sender
    // and the buffer is not overwritten while in use.
    std::function<void()> pumpUp, pumpDown;
    pumpUp = [&] {
      conn_->stream.async_read_some(asio::buffer(up), [&](error_code e, std::size_t n) {
        if (e) return end();
        asio::async_write(out, asio::buffer(up.data(), n), [&](error_code e2, std::size_t) {
          if (e2) return end();
          pumpUp();
        });
      });
    };
    pumpDown = [&] {
      out.async_read_some(asio::buffer(down), [&](error_code e, std::size_t n) {
        if (e) return end();
        asio::async_write(conn_->stream, asio::buffer(down.data(), n), [&](error_code e2, std::size_t) {
          if (e2) return end();
          pumpDown();
        });
      });
    };
    pumpUp();
    pumpDown();
    conn_->drv.runUntil(allDone);
  }

  base::Ctx stopContext() const override { return server_.stopCtx; }

  [[nodiscard]] bool answered() const { return done_; }
  [[nodiscard]] bool keepAlive() const { return keepAlive_; }
  [[nodiscard]] bool handedOver() const { return handedOver_; }

 private:
  HttpServer::Impl& server_;
  std::unique_ptr<detail::Conn>& conn_;
  Alarm& alarm_;
  ServerRequest req_;
  bool head_;
  bool keepAlive_;
  bool done_ = false;
  bool handedOver_ = false;
};

}  // namespace

void HttpServer::Impl::reapLocked() {
  for (auto it = workers.begin(); it != workers.end();) {
    // A set flag means the thread no longer needs mu, so joining it with mu held cannot deadlock.
    if (it->finished->load()) {
      it->thread.join();
      it = workers.erase(it);
    } else {
      ++it;
    }
  }
}

void HttpServer::Impl::acceptLoop() {
  while (!stopCtx->done()) {
    // The connection is made before the accept so that the new socket belongs to its own driver
    // and can later be run by its worker thread.
    auto conn = std::make_unique<detail::Conn>();
    bool done = false;
    error_code ec;
    acceptor.async_accept(conn->stream.socket(), [&](error_code e) {
      ec = e;
      done = true;
    });
    acceptDrv.runUntil(done);
    if (ec) {
      // Operation aborted or bad descriptor means the alarm closed the acceptor, during the wait
      // or before it began.
      if (stopCtx->done() || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return;
      continue;  // a connection that died in the backlog, or a passing lack of descriptors
    }
    std::uint64_t id = ++acceptedCount;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mu);
    reapLocked();
    workers.push_back(Worker{std::thread([this, c = std::move(conn), id, finished]() mutable {
                               serve(std::move(c), id);
                               {
                                 std::lock_guard done(mu);
                                 // Counted after serve() has returned, so failed handshakes and
                                 // upgraded connections count too.
                                 ++endedCount;
                               }
                               endedCv.notify_all();
                               // Set last, after mu is released, which reapLocked() relies on.
                               finished->store(true);
                             }),
                             finished});
  }
}

void HttpServer::Impl::serve(std::unique_ptr<detail::Conn> conn, std::uint64_t id) {
  auto alarm = std::make_shared<Alarm>();
  // The callback must not outlive conn, so the ways out of serve() detach the alarm first, unless
  // upgrade() has done so already.
  alarm->attach(conn->drv.ioc(), [c = conn.get()] { c->stream.close(); });
  base::DoneRegistration watch = stopCtx->onDone([alarm] { alarm->trigger(Stop::closed); });
  error_code ignored;
  auto remote = conn->stream.socket().remote_endpoint(ignored);
  std::string peer = base::cat(remote.address().to_string(), ":", remote.port());
  conn->stream.socket().set_option(tcp::no_delay(true), ignored);

  if (tls) {
    conn->stream.startTls(*tls);
    bool done = false;
    error_code ec;
    conn->stream.tlsStream().async_handshake(detail::ssl::stream_base::server, [&](error_code e) {
      ec = e;
      done = true;
    });
    conn->drv.runUntil(done);
    if (ec) {
      alarm->detach();
      return;
    }
  }

  // Kept across requests: a read may take in the start of the next request, and those bytes must
  // be there for the next parser.
  beast::flat_buffer buffer;
  while (!stopCtx->done()) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(1 << 20);
    parser.body_limit(opt.bodyLimit);
    bool done = false;
    error_code ec;
    bhttp::async_read(conn->stream, buffer, parser, [&](error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    conn->drv.runUntil(done);
    if (ec) {
      if (ec == bhttp::error::body_limit) {
        Exchange ex(*this, conn, *alarm, {}, false, false);
        ex.respond(413, "request body too large\n");
      }
      break;
    }
    auto& msg = parser.get();
    ServerRequest req;
    req.method = std::string(ssv(msg.method_string()));
    req.target = std::string(ssv(msg.target()));
    // "/a?b=1" gives path "/a" and query "b=1"; without a "?" the path is the whole target.
    std::size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    for (const auto& f : msg) req.headers.add(ssv(f.name_string()), ssv(f.value()));
    req.body = std::move(msg.body());
    req.peer = peer;
    req.connection = id;

    Exchange ex(*this, conn, *alarm, std::move(req), msg.method() == bhttp::verb::head, msg.keep_alive());
    try {
      handler(ex);
    } catch (const std::exception& e) {
      base::logLine(base::cat("server: handler failed: ", e.what()));
      // An answer already begun cannot be replaced by a 500; the error is then only logged.
      if (!ex.answered() && !ex.handedOver()) ex.respond(500, "internal error\n");
    }
    // conn is empty after the move, so nothing below may touch it.
    if (ex.handedOver()) return;
    if (!ex.answered()) ex.respond(ServerResponse{});
    if (!ex.keepAlive()) break;
  }
  alarm->detach();
  conn->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  conn->stream.close();
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { stop(); }

base::Result<std::unique_ptr<HttpServer>> HttpServer::start(ServerOptions options, ServerHandler handler) {
  auto impl = std::make_unique<Impl>();
  impl->opt = std::move(options);
  impl->handler = std::move(handler);
  // Either text alone is enough to ask for TLS, so a missing half is not taken as a wish for plain
  // HTTP.
  if (!impl->opt.certChainPem.empty() || !impl->opt.keyPem.empty()) {
    auto made = detail::serverTlsContext(impl->opt.certChainPem, impl->opt.keyPem);
    if (!made) return made.error();
    impl->tls = *made;
  }
  error_code ec;
  auto addr = asio::ip::make_address(impl->opt.address, ec);
  if (ec) return base::Error(base::cat("listen tcp ", impl->opt.address, ": bad address"));
  tcp::endpoint ep(addr, impl->opt.port);
  std::string where = base::cat("listen tcp ", impl->opt.address, ":", impl->opt.port, ": ");
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Error(where + detail::errorText(ec));
  impl->port = impl->acceptor.local_endpoint(ec).port();

  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  impl->stopCtx = ctx;
  impl->cancelStop = cancel;
  Impl* raw = impl.get();
  // The alarm and its watch are in place before the accept thread starts, so the thread never
  // waits without a way to be woken.
  raw->acceptAlarm->attach(raw->acceptDrv.ioc(), [raw] {
    error_code ignored;
    raw->acceptor.close(ignored);
  });
  raw->acceptWatch = ctx->onDone([a = raw->acceptAlarm] { a->trigger(Stop::closed); });
  raw->acceptThread = std::thread([raw] { raw->acceptLoop(); });
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

std::uint16_t HttpServer::port() const { return impl_->port; }

std::string HttpServer::url(std::string_view path, bool websocket) const {
  bool secure = impl_->tls != nullptr;
  const char* scheme = websocket ? (secure ? "wss" : "ws") : (secure ? "https" : "http");
  std::string host = impl_->opt.address == "0.0.0.0" ? "127.0.0.1" : impl_->opt.address;
  // An IPv6 address needs brackets in a URL, and a wildcard is no address to connect to: "::"
  // becomes "[::1]".
  if (host.find(':') != std::string::npos) host = host == "::" ? "[::1]" : "[" + host + "]";
  return base::cat(scheme, "://", host, ":", impl_->port, path);
}

std::uint64_t HttpServer::accepted() const { return impl_->acceptedCount.load(); }

std::uint64_t HttpServer::ended() const {
  std::lock_guard lock(impl_->mu);
  return impl_->endedCount;
}

bool HttpServer::waitEnded(std::uint64_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mu);
  return impl_->endedCv.wait_for(lock, limit, [&] { return impl_->endedCount >= n; });
}

void HttpServer::stop() {
  // The exchange lets only one call do the shutdown; a repeat, such as the destructor after an
  // explicit stop(), returns at once.
  if (!impl_ || impl_->stopped.exchange(true)) return;
  impl_->cancelStop();
  // The accept thread goes first: once it is joined, no worker can be added to the list.
  if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
  std::list<Impl::Worker> workers;
  {
    std::lock_guard lock(impl_->mu);
    // The list is taken out and joined without mu, because a worker still needs mu to count its
    // end.
    workers.swap(impl_->workers);
  }
  for (auto& w : workers) w.thread.join();
  impl_->acceptAlarm->detach();
}

Router& Router::on(std::string method, std::string pattern, ServerHandler handler) {
  routes_.push_back(Route{std::move(method), std::move(pattern), std::move(handler)});
  return *this;
}

void Router::operator()(ServerExchange& ex) const {
  const std::string& path = ex.request().path;
  std::vector<std::string> allowed;
  for (const auto& r : routes_) {
    bool prefix = base::endsWith(r.pattern, "*");
    bool match = prefix ? base::startsWith(path, std::string_view(r.pattern).substr(0, r.pattern.size() - 1))
                        : path == r.pattern;
    if (!match) continue;
    if (r.method == "*" || r.method == ex.request().method) {
      r.handler(ex);
      return;
    }
    allowed.push_back(r.method);
  }
  if (allowed.empty()) {
    ex.respond(404, "404 page not found\n");
    return;
  }
  ServerResponse res;
  res.status = 405;
  res.headers.set("Allow", base::join(allowed, ", "));
  res.headers.set("Content-Type", "text/plain; charset=utf-8");
  res.body = "method not allowed\n";
  ex.respond(std::move(res));
}

}  // namespace net
