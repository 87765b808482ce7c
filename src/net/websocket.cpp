#include "net/websocket.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <condition_variable>
#include <limits>
#include <thread>

#include "base/text.hpp"
#include "net/server.hpp"
#include "net/transport.hpp"

namespace net::detail {

// How Beast ends the transport under a WebSocket: the close handshake has been done by then, so
// the socket is simply closed (no TLS close_notify; peers do not wait for one after a close frame).
void teardown(boost::beast::role_type, Stream& stream, error_code& ec) {
  stream.close();
  ec = {};
}

// What Beast's own timeouts call; we never turn those on, but the code is built anyway.
void beast_close_socket(Stream& stream) { stream.close(); }

template <class Handler>
void async_teardown(boost::beast::role_type, Stream& stream, Handler&& handler) {
  stream.close();
  // Posted, not called here: an Asio completion handler must not run inside the function that
  // starts its operation.
  asio::post(stream.get_executor(), [h = std::forward<Handler>(handler)]() mutable { h(error_code{}); });
}

}  // namespace net::detail

#include <boost/beast/websocket.hpp>

namespace net {

namespace beast = boost::beast;
namespace bws = boost::beast::websocket;
using detail::Alarm;
namespace asio = boost::asio;
using detail::error_code;
using detail::Stop;

namespace {

// What is kept of a refused upgrade's body; a peer that would send more is cut off there.
constexpr std::size_t kRefusalBodyMost = 4096;

// Reads the refusal the upgrade guard held back: its head from what was gathered, then its body
// up to kRefusalBodyMost, whatever Content-Length says. Runs on the dialling thread while the
// dial's alarm is attached, so the dial's time limit and context still end it.
base::Result<HandshakeRefusal> readRefusal(detail::Conn& conn) {
  detail::UpgradeGuard& g = *conn.stream.upgrade();
  beast::http::response_parser<beast::http::empty_body> head;
  head.eager(false);                 // the head only: the body is read below, into what is kept
  head.body_limit(std::numeric_limits<std::uint64_t>::max());  // a declared length is no reason to refuse the head
  head.header_limit(static_cast<std::uint32_t>(detail::kUpgradeHeadMost + 4));
  error_code ec;
  const std::size_t used = head.put(asio::buffer(g.held), ec);
  if (ec || !head.is_header_done()) return base::Error("websocket: bad handshake: " + (ec ? ec.message() : "no header"));
  const auto& res = head.get();
  HandshakeRefusal refusal;
  refusal.status = res.result_int();
  for (const auto& f : res) {
    refusal.headers.add(std::string_view(f.name_string().data(), f.name_string().size()),
                        std::string_view(f.value().data(), f.value().size()));
  }
  std::size_t want = kRefusalBodyMost;
  if (auto declared = head.content_length()) want = static_cast<std::size_t>(std::min<std::uint64_t>(*declared, want));
  const int status = refusal.status;
  if (status / 100 == 1 || status == 204 || status == 304) want = 0;
  std::string body = g.held.substr(used);
  g.held.clear();
  while (body.size() < want) {
    bool done = false;
    std::size_t got = 0;
    conn.stream.async_read_some(asio::buffer(g.chunk), [&](error_code e, std::size_t n) {
      ec = e;
      got = n;
      done = true;
    });
    conn.drv.runUntil(done);
    body.append(g.chunk, got);
    if (ec) break;  // the peer ended the body early: what came is kept
  }
  if (body.size() > want) body.resize(want);
  refusal.body = std::move(body);
  return refusal;
}

const char* closeCodeName(int code) {
  switch (code) {
    case 1000: return " (normal)";
    case 1001: return " (going away)";
    case 1002: return " (protocol error)";
    case 1003: return " (unsupported data)";
    case 1005: return " (no status)";
    case 1006: return " (abnormal closure)";
    case 1007: return " (invalid payload data)";
    case 1008: return " (policy violation)";
    case 1009: return " (message too big)";
    case 1010: return " (mandatory extension missing)";
    case 1011: return " (internal server error)";
    case 1015: return " (TLS handshake error)";
    default: return "";
  }
}

// Code 1001 with reason "bye" reads "websocket: close 1001 (going away): bye"; a code without a
// name, such as 4401, adds no brackets. The text is built before reason is moved into the payload,
// so the two steps cannot be swapped.
base::Error closeError(int code, std::string reason) {
  std::string text = base::cat("websocket: close ", code, closeCodeName(code));
  if (!reason.empty()) text += ": " + reason;
  return base::Error::withPayload(std::move(text), WsClose{code, std::move(reason)});
}

// One operation run on the connection's I/O thread while the caller waits.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  error_code ec;
  bool text = false;
};

}  // namespace

struct WebSocket::Impl {
  Impl(std::unique_ptr<detail::Conn> c, base::Clock* clk) : conn(std::move(c)), ws(conn->stream), clock(clk) {
    ws.auto_fragment(false);
  }

  ~Impl() {
    registration.reset();
    {
      std::lock_guard lock(mu);
      reader.timer.stop();
      writer.timer.stop();
    }
    alarm->detach();
    if (io.joinable()) {
      auto& ioc = conn->drv.ioc();
      // The close aborts every pending operation; their handlers are queued behind the stop.
      asio::post(ioc, [this, &ioc] {
        conn->stream.close();
        asio::post(ioc, [&ioc] { ioc.stop(); });
      });
      work.reset();
      io.join();
    }
  }

  void start() {
    addresses = conn->stream.addresses();
    auto& ioc = conn->drv.ioc();
    alarm->attach(ioc, [c = conn.get()] { c->stream.close(); });
    // Keeps run() from returning while no read or write is pending.
    work.emplace(ioc.get_executor());
    // The handshake has already driven this context; run() on one left stopped would return at
    // once, and the thread would end.
    ioc.restart();
    io = std::thread([&ioc] { ioc.run(); });
  }

  // Starts an operation on the I/O thread and blocks the caller until it has finished. start
  // receives a callback taking the error and the text flag, which it must call once the operation
  // ends, or the caller waits for good. Because the caller is blocked, start may capture the
  // caller's locals by reference. Calling this from the I/O thread itself would deadlock.
  template <class Start>
  void runOnIo(Waiter& w, Start start) {
    asio::post(conn->drv.ioc(), [&w, start]() mutable {
      start([&w](error_code ec, bool text) {
        // Notified under the lock: the waiter owns `w` on its stack and destroys it as soon as it
        // sees `done`, so the notify must be over before the waiter can get the lock back.
        std::lock_guard lock(w.mu);
        w.ec = ec;
        w.text = text;
        w.done = true;
        w.cv.notify_all();
      });
    });
    std::unique_lock lock(w.mu);
    w.cv.wait(lock, [&] { return w.done; });
  }

  // Arms the deadline timer of a read or write that is starting or waiting.
  void armLocked(base::Timer& timer, base::TimePoint deadline, Stop why) {
    timer.stop();
    if (deadline == base::TimePoint{}) return;
    base::Duration left = deadline - clock->now();
    if (left <= base::Duration::zero()) {
      // A deadline 2 s in the past leaves -2 s, so the alarm goes off at once and the whole
      // connection drops, not just this call.
      alarm->trigger(why);
    } else {
      timer = alarm->arm(*clock, left, why);
    }
  }

  // One direction of the connection. Its operations go one at a time under its own deadline,
  // and its first failure is what it answers from then on.
  struct Side {
    explicit Side(Stop timeout) : onTimeout(timeout) {}
    const Stop onTimeout;
    std::mutex serial;  // one operation of this side at a time
    // What follows is guarded by Impl::mu.
    base::TimePoint deadline{};
    bool busy = false;
    base::Timer timer;
    base::Error err;
  };

  // Runs one operation of `side` on the I/O thread under the side's deadline: `start` is what
  // runOnIo runs, and `finish` makes the answer from the waiter while mu is held. A side that has
  // failed before answers that failure without starting; an alarm that has already fired skips
  // the operation as aborted.
  template <class Start, class Finish>
  auto runSide(Side& side, Start start, Finish finish) -> decltype(finish(std::declval<Waiter&>())) {
    std::lock_guard serial(side.serial);
    {
      std::lock_guard lock(mu);
      if (side.err) return side.err;
      side.busy = true;
      armLocked(side.timer, side.deadline, side.onTimeout);
    }
    Waiter w;
    if (!alarm->fired()) {
      runOnIo(w, std::move(start));
    } else {
      w.ec = asio::error::operation_aborted;
    }
    std::lock_guard lock(mu);
    side.busy = false;
    side.timer.stop();
    return finish(w);
  }

  // Moves a side's deadline; an operation already waiting is held to the new one.
  void setDeadline(Side& side, base::TimePoint deadline) {
    std::lock_guard lock(mu);
    side.deadline = deadline;
    if (side.busy) armLocked(side.timer, deadline, side.onTimeout);
  }

  // The error of a failed read or write; the caller holds mu.
  base::Error failureLocked(const error_code& ec, bool reading) {
    const char* op = reading ? "read tcp " : "write tcp ";
    // The alarm is asked before ec, because closing the stream makes the pending operation fail
    // with a mere abort code that hides the cause.
    switch (alarm->reason()) {
      case Stop::readTimeout:
      case Stop::writeTimeout:
        // Only the side whose deadline passed reports a timeout. If the read deadline fires while
        // a write waits, the reader gets "i/o timeout" and the writer "use of closed network
        // connection".
        if ((alarm->reason() == Stop::readTimeout) == reading) {
          return base::Error(errTimeout, base::cat(op, addresses, ": i/o timeout"));
        }
        return base::Error(base::cat(op, addresses, ": use of closed network connection"));
      case Stop::context:
        return bound ? bound->err() : base::Error(base::errCanceled);
      case Stop::closed:
      case Stop::timeLimit:
      case Stop::connectTimeout:
      case Stop::tlsTimeout:
        return base::Error(base::cat(op, addresses, ": use of closed network connection"));
      case Stop::none:
        break;
    }
    if (ec == bws::error::closed) {
      auto why = ws.reason();
      int code = why.code == bws::close_code::none ? 1005 : static_cast<int>(why.code);
      return closeError(code, std::string(why.reason.data(), why.reason.size()));
    }
    if (ec == bws::error::message_too_big) return base::Error("websocket: read limit exceeded");
    // These all mean that the stream ended without a close frame, so plain TCP, cut-off TLS and a
    // reset give the caller the same 1006.
    if (ec == asio::error::eof || ec == detail::ssl::error::stream_truncated || ec == asio::error::connection_reset ||
        ec == beast::http::error::end_of_stream) {
      return closeError(1006, "unexpected EOF");
    }
    return base::Error(base::cat(op, addresses, ": ", detail::errorText(ec)));
  }

  // Declared before ws, which refers to conn->stream, so it is built before ws and destroyed after
  // it.
  std::unique_ptr<detail::Conn> conn;
  bws::stream<detail::Stream&> ws;
  base::Clock* clock;
  std::shared_ptr<Alarm> alarm = std::make_shared<Alarm>();
  std::string addresses;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread io;

  std::mutex mu;  // what follows, and each side's state
  Side reader{Stop::readTimeout};
  Side writer{Stop::writeTimeout};
  base::Ctx bound;
  base::DoneRegistration registration;
};

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::~WebSocket() = default;

base::Clock& WebSocket::clock() const { return *impl_->clock; }

base::Result<Message> WebSocket::read() {
  Impl& m = *impl_;
  beast::flat_buffer buffer;
  return m.runSide(
      m.reader,
      [&m, &buffer](auto done) {
        m.ws.async_read(buffer, [&m, done](error_code ec, std::size_t) { done(ec, m.ws.got_text()); });
      },
      [&m, &buffer](const Waiter& w) -> base::Result<Message> {
        if (w.ec || m.alarm->fired()) {
          m.reader.err = m.failureLocked(w.ec ? w.ec : error_code(asio::error::operation_aborted), true);
          return m.reader.err;
        }
        return Message{w.text ? MessageKind::text : MessageKind::binary, beast::buffers_to_string(buffer.data())};
      });
}

base::Error WebSocket::write(MessageKind kind, std::string_view data) {
  Impl& m = *impl_;
  return m.runSide(
      m.writer,
      [&m, kind, data](auto done) {
        m.ws.text(kind == MessageKind::text);
        m.ws.async_write(asio::buffer(data.data(), data.size()), [done](error_code ec, std::size_t) { done(ec, false); });
      },
      [&m](const Waiter& w) -> base::Error {
        if (!w.ec) return {};
        m.writer.err = m.failureLocked(w.ec, false);
        return m.writer.err;
      });
}

base::Error WebSocket::close(int code, std::string_view reason) {
  Impl& m = *impl_;
  std::string why(reason.substr(0, 123));  // a close frame's payload holds at most 125 bytes
  return m.runSide(
      m.writer,
      [&m, code, why](auto done) {
        bws::close_reason cr(static_cast<std::uint16_t>(code));
        cr.reason.assign(why.data(), why.size());
        m.ws.async_close(cr, [done](error_code ec) { done(ec, false); });
      },
      [&m](const Waiter& w) -> base::Error {
        base::Error result = w.ec ? m.failureLocked(w.ec, false) : base::Error();
        m.writer.err = base::Error("websocket: close sent");
        return result;
      });
}

void WebSocket::setReadDeadline(base::TimePoint deadline) { impl_->setDeadline(impl_->reader, deadline); }

void WebSocket::setWriteDeadline(base::TimePoint deadline) { impl_->setDeadline(impl_->writer, deadline); }

void WebSocket::setReadLimit(std::size_t bytes) {
  Impl& m = *impl_;
  Waiter w;
  m.runOnIo(w, [&m, bytes](auto done) {
    m.ws.read_message_max(bytes);
    done(error_code{}, false);
  });
}

void WebSocket::closeWhenDone(const base::Ctx& ctx) {
  Impl& m = *impl_;
  base::DoneRegistration old;
  {
    std::lock_guard lock(m.mu);
    // Stored before the callback is registered, so a reader woken by it finds the error of this
    // context.
    m.bound = ctx;
    old = std::move(m.registration);
  }
  auto reg = ctx->onDone([a = m.alarm] { a->trigger(Stop::context); });
  std::lock_guard lock(m.mu);
  m.registration = std::move(reg);
}

// Takes none of readMu, writeMu and mu, so it gets through while a read() or write() is blocked.
void WebSocket::closeNow() { impl_->alarm->trigger(Stop::closed); }

base::Result<std::unique_ptr<WebSocket>> WebSocket::dial(const base::Ctx& ctx, std::string_view urlText,
                                                         WsDialOptions options) {
  auto parsed = parseUrl(urlText);
  if (!parsed) return parsed.error();
  const Url& url = *parsed;
  if (url.scheme != "ws" && url.scheme != "wss") return base::Error("malformed ws or wss URL");
  std::optional<Url> proxy;
  if (options.proxy) {
    auto p = options.proxy(url);
    if (!p) return base::Error::wrap("proxyconnect tcp", p.error());
    proxy = *p;
  }
  std::shared_ptr<detail::ssl::context> tls;
  if (url.secure()) {
    auto made = detail::clientTlsContext(options.tls);
    if (!made) return made.error();
    tls = *made;
  }

  auto impl = std::make_unique<Impl>(std::make_unique<detail::Conn>(), options.clock);
  detail::Conn& conn = *impl->conn;
  auto alarm = std::make_shared<Alarm>();
  base::Timer limit = alarm->arm(*options.clock, options.handshakeLimit, Stop::timeLimit);
  base::DoneRegistration watch = ctx->onDone([alarm] { alarm->trigger(Stop::context); });
  alarm->attach(conn.drv.ioc(), [&conn] { conn.stream.close(); });
  auto interrupted = [&]() -> base::Error {
    if (alarm->reason() == Stop::context) return ctx->err();
    return base::Error::wrapText(base::cat("dial tcp ", (proxy ? *proxy : url).hostPort(), ": i/o timeout"),
                                 base::Error(base::errDeadlineExceeded));
  };

  detail::DialPlan plan;
  plan.url = url;
  plan.proxy = proxy;
  plan.tunnel = true;
  plan.tls = tls.get();
  plan.hook = &options.tls.onVerifiedChain;
  plan.clock = options.clock;
  if (base::Error err = detail::dial(conn, *alarm, plan)) {
    Stop why = alarm->reason();
    alarm->detach();
    return why == Stop::context || why == Stop::timeLimit ? interrupted() : err;
  }

  Headers headers = options.headers;
  impl->ws.set_option(bws::stream_base::decorator([headers](bws::request_type& req) {
    for (const auto& f : headers.fields()) {
      req.set(beast::string_view(f.name.data(), f.name.size()), beast::string_view(f.value.data(), f.value.size()));
    }
  }));
  impl->ws.read_message_max(options.readLimit);
  conn.stream.guardUpgrade();
  bws::response_type res;
  bool done = false;
  error_code ec;
  impl->ws.async_handshake(res, url.authority(), url.target(), [&](error_code e) {
    ec = e;
    done = true;
  });
  conn.drv.runUntil(done);
  std::optional<base::Result<HandshakeRefusal>> refused;
  if (ec && conn.stream.upgrade()->refused && !alarm->fired()) refused = readRefusal(conn);
  Stop why = alarm->reason();
  alarm->detach();
  if (ec) {
    if (why == Stop::context || why == Stop::timeLimit) return interrupted();
    if (refused) {
      if (!refused->ok()) return refused->error();
      return base::Error::withPayload("websocket: bad handshake", std::move(refused->value()));
    }
    if (ec == asio::error::eof || ec == beast::http::error::end_of_stream) return base::Error("websocket: bad handshake: EOF");
    return base::Error("websocket: " + detail::errorText(ec));
  }
  impl->start();
  return std::make_unique<WebSocket>(std::move(impl));
}

namespace detail {

// Finishes an upgrade whose request has already been read: the request is rebuilt for Beast, which
// answers it on the caller's thread.
base::Result<std::unique_ptr<WebSocket>> acceptWebSocket(std::unique_ptr<Conn> conn, const ServerRequest& request,
                                                         const Headers& responseHeaders, std::size_t readLimit,
                                                         base::Clock* clock, const base::Ctx& stop) {
  auto impl = std::make_unique<WebSocket::Impl>(std::move(conn), clock);
  Conn& c = *impl->conn;
  auto alarm = std::make_shared<Alarm>();
  base::DoneRegistration watch = stop->onDone([alarm] { alarm->trigger(Stop::context); });
  alarm->attach(c.drv.ioc(), [&c] { c.stream.close(); });

  beast::http::request<beast::http::empty_body> req;
  req.version(11);
  req.method_string(beast::string_view(request.method.data(), request.method.size()));
  req.target(beast::string_view(request.target.data(), request.target.size()));
  for (const auto& f : request.headers.fields()) {
    // insert() keeps repeated headers as separate fields, where set() would leave only the last.
    req.insert(beast::string_view(f.name.data(), f.name.size()), beast::string_view(f.value.data(), f.value.size()));
  }
  Headers extra = responseHeaders;
  impl->ws.set_option(bws::stream_base::decorator([extra](bws::response_type& res) {
    for (const auto& f : extra.fields()) {
      res.set(beast::string_view(f.name.data(), f.name.size()), beast::string_view(f.value.data(), f.value.size()));
    }
  }));
  impl->ws.read_message_max(readLimit);
  bool done = false;
  error_code ec;
  impl->ws.async_accept(req, [&](error_code e) {
    ec = e;
    done = true;
  });
  c.drv.runUntil(done);
  alarm->detach();
  if (ec) return base::Error("websocket: " + ec.message());
  impl->start();
  auto ws = std::make_unique<WebSocket>(std::move(impl));
  // The handshake's watch on stop ends with this function, so the connection is bound to stop for
  // the rest of its life.
  ws->closeWhenDone(stop);
  return ws;
}

}  // namespace detail
}  // namespace net
