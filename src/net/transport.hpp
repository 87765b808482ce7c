#pragma once
// Internal to the network layer: the asio pieces the HTTP client, the WebSocket and the server
// share. Include it from the few network .cpp files only: it brings in asio and OpenSSL, which
// cost seconds per translation unit.
//
// Threading: every connection owns an io_context. Exactly one thread drives it at a time (the
// thread using the connection, or a WebSocket's own I/O thread). Other threads never touch the
// socket: timers and contexts reach it through an Alarm, which posts the close into the
// io_context.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "net/http.hpp"
#include "net/tls.hpp"
#include "net/url.hpp"

namespace net {
class WebSocket;
struct ServerRequest;
}  // namespace net

namespace net::detail {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Why a connection was stopped from outside its I/O. The first reason wins.
enum class Stop { none, timeLimit, context, connectTimeout, tlsTimeout, readTimeout, writeTimeout, closed };

// Aborts the I/O of one connection from any thread: trigger() records the reason and posts the
// close action into the attached io_context, where the driving thread runs it. Detaching makes
// any close still queued a no-op, so a pooled connection never gets a stale close.
class Alarm : public std::enable_shared_from_this<Alarm> {
 public:
  void trigger(Stop why);
  [[nodiscard]] Stop reason() const;
  [[nodiscard]] bool fired() const { return reason() != Stop::none; }

  // `close` runs on the thread driving `ioc`, at once if the alarm has already fired.
  void attach(asio::io_context& ioc, std::function<void()> close);
  void detach();
  // Also called (outside the lock, on the triggering thread) when the alarm fires: wakes waits
  // that are not asio operations, such as a name lookup.
  void setWaker(std::function<void()> wake);

  // A timer that triggers `why` after d (none when d <= 0).
  base::Timer arm(base::Clock& clock, base::Duration d, Stop why);

 private:
  void postLocked();
  void fireOnDriver(std::uint64_t gen);

  mutable std::mutex mu_;
  Stop why_ = Stop::none;
  asio::io_context* ioc_ = nullptr;
  std::function<void()> close_;
  std::function<void()> wake_;
  std::uint64_t gen_ = 0;
};

// Runs asio operations to completion on the calling thread.
class Driver {
 public:
  Driver() : ioc_(1) {}
  asio::io_context& ioc() { return ioc_; }
  // Drives the io_context until `done` (set by a completion handler) is true.
  void runUntil(const bool& done);

 private:
  asio::io_context ioc_;
};

// The answer to a WebSocket upgrade, held back from Beast until its head shows a 101. Beast's
// client reads any other answer's body into a string it first reserves to the declared
// Content-Length, so a refusal claiming petabytes would end the process; a refusal is read here
// instead, by the dialler, into what it keeps.
struct UpgradeGuard {
  std::string held;       // read from the socket, not yet handed on
  bool judged = false;    // the head is complete and says 101: everything is handed on
  bool refused = false;   // the head is complete and says something else: Beast never sees it
  char chunk[2048];
};

// The longest upgrade answer head read (status line and fields).
inline constexpr std::size_t kUpgradeHeadMost = 16u << 10;

// Whether `head` (ending with the empty line) is a "101 Switching Protocols" status line.
bool upgradeAccepted(std::string_view head);

// A TCP connection, with TLS over it once startTls() was called. Satisfies asio's and Beast's
// AsyncReadStream and AsyncWriteStream.
class Stream {
 public:
  using executor_type = tcp::socket::executor_type;

  explicit Stream(asio::io_context& ioc) : plain_(ioc) {}
  executor_type get_executor() { return plain_.get_executor(); }

  tcp::socket& socket() { return tls_ ? tls_->next_layer() : plain_; }
  void startTls(ssl::context& ctx) { tls_.emplace(std::move(plain_), ctx); }
  [[nodiscard]] bool tls() const { return tls_.has_value(); }
  ssl::stream<tcp::socket>& tlsStream() { return *tls_; }
  // Closes the socket: pending operations end with operation_aborted.
  void close();
  [[nodiscard]] std::uint64_t written() const { return written_; }
  // "127.0.0.1:5000->127.0.0.1:41000" (local->remote), as Go names a connection in its errors.
  std::string addresses();

  // From now until an answer head is complete, reads gather it here and hand it on only when it
  // is a 101; any other answer ends the read with connection_refused and stays in upgrade().
  void guardUpgrade() { guard_.emplace(); }
  [[nodiscard]] UpgradeGuard* upgrade() { return guard_ ? &*guard_ : nullptr; }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    if (guard_ && !guard_->refused && (!guard_->judged || !guard_->held.empty())) {
      return asio::async_compose<std::decay_t<Handler>, void(error_code, std::size_t)>(GuardedRead<Buffers>{this, buffers},
                                                                                      handler, socket());
    }
    return rawRead(buffers, std::forward<Handler>(handler));
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    auto counted = [this, h = std::forward<Handler>(handler)](error_code ec, std::size_t n) mutable {
      written_ += n;
      h(ec, n);
    };
    if (tls_) {
      tls_->async_write_some(buffers, std::move(counted));
    } else {
      plain_.async_write_some(buffers, std::move(counted));
    }
  }

 private:
  template <class Buffers, class Handler>
  void rawRead(const Buffers& buffers, Handler&& handler) {
    if (tls_) {
      tls_->async_read_some(buffers, std::forward<Handler>(handler));
    } else {
      plain_.async_read_some(buffers, std::forward<Handler>(handler));
    }
  }

  template <class Buffers>
  struct GuardedRead {
    Stream* s;
    Buffers buffers;
    int state = 0;

    template <class Self>
    void operator()(Self& self, error_code ec = {}, std::size_t n = 0) {
      UpgradeGuard& g = *s->guard_;
      if (state == 0) {
        // Completes later, never inside the initiating call, as a socket read would.
        state = 1;
        asio::post(s->get_executor(), std::move(self));
        return;
      }
      if (state == 2) {
        if (ec) return self.complete(ec, 0);
        g.held.append(g.chunk, n);
        const std::size_t end = g.held.find("\r\n\r\n");
        if (end == std::string::npos) {
          if (g.held.size() > kUpgradeHeadMost) return self.complete(asio::error::message_size, 0);
        } else if (upgradeAccepted(std::string_view(g.held).substr(0, end + 4))) {
          g.judged = true;
        } else {
          g.refused = true;
          return self.complete(asio::error::connection_refused, 0);
        }
      }
      if (g.judged) {
        const std::size_t given = asio::buffer_copy(buffers, asio::buffer(g.held));
        g.held.erase(0, given);
        return self.complete({}, given);
      }
      state = 2;
      s->rawRead(asio::buffer(g.chunk), std::move(self));
    }
  };

  tcp::socket plain_;
  std::optional<ssl::stream<tcp::socket>> tls_;
  std::uint64_t written_ = 0;
  std::optional<UpgradeGuard> guard_;
};

// A connection and the io_context it lives on; handed whole from the server to a WebSocket.
struct Conn {
  Driver drv;
  Stream stream{drv.ioc()};
};

struct DialPlan {
  Url url;                    // the service
  std::optional<Url> proxy;   // an http:// proxy on the way, if any
  bool tunnel = true;         // with a proxy: CONNECT through it (else the caller speaks to it)
  ssl::context* tls = nullptr;  // required for https and wss
  const ChainHook* hook = nullptr;
  base::Clock* clock = nullptr;
  base::Duration connectLimit{0};
  base::Duration tlsLimit{0};
};

// Connects, tunnels and shakes hands as the plan says, blocking the calling thread (which drives
// conn's io_context). The alarm must be attached to conn with a close of conn.stream. On failure
// the error reads like Go's ("dial tcp 127.0.0.1:1: connect: connection refused"); when the alarm
// fired, the caller reports the alarm's reason instead.
base::Error dial(Conn& conn, Alarm& alarm, const DialPlan& plan);

// Completes the WebSocket upgrade of a server connection whose request has been read (driving
// conn on the calling thread), then hands the connection to a WebSocket bound to `stop`.
base::Result<std::unique_ptr<WebSocket>> acceptWebSocket(std::unique_ptr<Conn> conn, const ServerRequest& request,
                                                         const Headers& responseHeaders, std::size_t readLimit,
                                                         base::Clock* clock, const base::Ctx& stop);

// An asio error as Go words the same system error ("connection refused", "i/o timeout", "EOF").
std::string errorText(const error_code& ec);
// "Basic base64(userinfo)" for proxy credentials written in a URL.
std::string basicAuth(std::string_view userinfo);
// The error for an I/O operation ("read", "write") that the alarm stopped with `why`.
std::string stopText(Stop why);

}  // namespace net::detail
