// The connections under the HTTP client, the WebSocket and the server: the alarm that stops them,
// the stream, the dial (name lookup, connect, proxy tunnel) and the words their failures read in.
// TLS is tls.cpp.
#include "net/transport.hpp"

#include <openssl/evp.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <thread>
#include <vector>

#include "base/text.hpp"

namespace net::detail {

// ---- Alarm ------------------------------------------------------------------------------------

void Alarm::trigger(Stop why) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    // A later trigger changes nothing and posts no second close.
    if (why_ != Stop::none) return;
    why_ = why;
    postLocked();
    wake = wake_;
  }
  // Called after mu_ is released. The waker set by lookup() takes the lookup's mutex, while the
  // waiting thread holds that mutex as it asks fired(), which takes mu_; calling the waker under
  // mu_ could deadlock the two.
  if (wake) wake();
}

Stop Alarm::reason() const {
  std::lock_guard lock(mu_);
  return why_;
}

void Alarm::attach(asio::io_context& ioc, std::function<void()> close) {
  std::lock_guard lock(mu_);
  // Each attach and detach starts a new generation, which outdates closes queued under an earlier
  // one. If attach makes it 1 and a trigger queues a close with 1, a detach moves it to 2 and
  // fireOnDriver(1) returns without closing.
  ++gen_;
  ioc_ = &ioc;
  close_ = std::move(close);
  // An alarm that fired before it was attached still has to stop this connection.
  if (why_ != Stop::none) postLocked();
}

void Alarm::detach() {
  std::lock_guard lock(mu_);
  ++gen_;
  ioc_ = nullptr;
  close_ = nullptr;
}

// Replaces the previous waker; nullptr removes it. A waker set after the alarm has fired is not
// called, so the waiting code must check fired() itself.
void Alarm::setWaker(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
}

// The caller must hold mu_, as ioc_ and gen_ are read here. The handler holds a shared pointer to
// the alarm, which must therefore be owned by a shared_ptr.
void Alarm::postLocked() {
  if (!ioc_) return;
  asio::post(*ioc_, [self = shared_from_this(), gen = gen_] { self->fireOnDriver(gen); });
}

void Alarm::fireOnDriver(std::uint64_t gen) {
  std::function<void()> close;
  {
    std::lock_guard lock(mu_);
    if (gen != gen_ || !ioc_) return;
    // Copied so that the action can run without holding mu_.
    close = close_;
  }
  // Runs on the driving thread, the only one that touches the socket; detach() happens on that
  // thread too, so the connection is still there.
  if (close) close();
}

base::Timer Alarm::arm(base::Clock& clock, base::Duration d, Stop why) {
  // An empty timer means no limit, so callers can arm and stop it without testing for zero.
  if (d <= base::Duration::zero()) return {};
  return clock.afterFunc(d, [self = shared_from_this(), why] { self->trigger(why); });
}

// ---- Driver and Stream ------------------------------------------------------------------------

void Driver::runUntil(const bool& done) {
  // An io_context that ran out of work stays stopped, and run_one() would return 0 at once; this
  // clears that state left by an earlier run.
  ioc_.restart();
  while (!done) {
    // Blocks until one handler has run. That may be a close posted by the alarm instead of the
    // awaited one; the close then makes the pending operation finish with an error, which sets
    // done.
    if (ioc_.run_one() == 0) {
      // Out of work with the operation unfinished cannot happen while an operation is pending;
      // restart rather than spin if it ever does.
      if (done) break;
      ioc_.restart();
    }
  }
}

bool upgradeAccepted(std::string_view head) {
  // "HTTP/1.1 101 Switching Protocols": whatever follows the code is free text.
  constexpr std::string_view kVersion = "HTTP/1.";
  // Index 12 is read below, so at least 13 characters are needed.
  if (head.size() < 13 || head.substr(0, kVersion.size()) != kVersion) return false;
  // In "HTTP/1.1 101 S" index 7 is the minor version, which is not checked, index 8 the space, 9
  // to 11 the code and 12 what ends it: a space, or '\r' when no reason follows.
  return head[8] == ' ' && head.substr(9, 3) == "101" && (head[12] == ' ' || head[12] == '\r');
}

void Stream::close() {
  error_code ec;
  socket().close(ec);
}

namespace {
std::string endpointText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  // The brackets keep the colons of an IPv6 address apart from the port, as in "[::1]:443".
  std::string host = addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string();
  return base::cat(host, ":", ep.port());
}
}  // namespace

std::string Stream::addresses() {
  error_code e1, e2;
  auto local = socket().local_endpoint(e1);
  auto remote = socket().remote_endpoint(e2);
  if (e1 || e2) return "tcp";
  return endpointText(local) + "->" + endpointText(remote);
}

// ---- texts ------------------------------------------------------------------------------------

std::string errorText(const error_code& ec) {
  namespace ae = asio::error;
  if (ec == ae::eof) return "EOF";
  if (ec == ssl::error::stream_truncated) return "unexpected EOF";
  if (ec == ae::connection_refused) return "connection refused";
  if (ec == ae::connection_reset) return "connection reset by peer";
  if (ec == ae::broken_pipe) return "broken pipe";
  if (ec == ae::timed_out) return "i/o timeout";
  if (ec == ae::host_not_found || ec == ae::host_not_found_try_again) return "no such host";
  if (ec == ae::network_unreachable) return "network is unreachable";
  if (ec == ae::host_unreachable) return "no route to host";
  if (ec == ae::operation_aborted) return "use of closed network connection";
  std::string m = ec.message();
  // Lowers a leading capital unless the second letter is one too: "Bad address" becomes "bad
  // address", while a message starting with "SSL" keeps its acronym.
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z' && !(m.size() > 1 && m[1] >= 'A' && m[1] <= 'Z')) {
    m[0] = static_cast<char>(m[0] - 'A' + 'a');
  }
  return m;
}

namespace {

// Turns each %XX into its byte and leaves a malformed or cut-off escape as it stands. For "p%40ss"
// the digits give 4, then 4 * 16 + 0 = 64, which is '@', so the result is "p@ss"; "100%" stays
// unchanged.
std::string percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int v = 0;
      bool ok = true;
      for (int k = 1; k <= 2; ++k) {
        char c = s[i + k];
        v <<= 4;
        if (c >= '0' && c <= '9') v |= c - '0';
        else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
        else ok = false;
      }
      if (ok) {
        out += static_cast<char>(v);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

std::string basicAuth(std::string_view userinfo) {
  std::string plain;
  // The split comes before the decoding, so an encoded colon (%3A) in the user name does not count
  // as the separator. Further colons belong to the password.
  std::size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) {
    plain = percentDecode(userinfo) + ":";
  } else {
    plain = percentDecode(userinfo.substr(0, colon)) + ":" + percentDecode(userinfo.substr(colon + 1));
  }
  // Base64 needs 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a terminating
  // zero. The 9 bytes of "user:pass" need 4 * 3 + 1 = 13; the call returns 12, and the resize
  // drops the zero.
  std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  out.resize(static_cast<std::size_t>(n));
  return "Basic " + out;
}

std::string stopText(Stop why) {
  switch (why) {
    case Stop::none: return "";
    case Stop::timeLimit: return "context deadline exceeded";
    case Stop::context: return "context canceled";
    case Stop::connectTimeout: return "i/o timeout";
    case Stop::tlsTimeout: return "net/http: TLS handshake timeout";
    case Stop::readTimeout: return "i/o timeout";
    case Stop::writeTimeout: return "i/o timeout";
    case Stop::closed: return "use of closed network connection";
  }
  return "";
}

namespace {

// A name lookup on a thread of its own: getaddrinfo cannot be interrupted, and a time limit or a
// context must not wait for a resolver that hangs. An abandoned lookup finishes on its own; its
// thread touches only the state it shares with nobody else.
base::Result<std::vector<tcp::endpoint>> lookup(Alarm& alarm, const std::string& host, std::uint16_t port) {
  // An address needs no resolver, so it returns without starting a thread.
  if (isIpLiteral(host)) {
    error_code ec;
    auto addr = asio::ip::make_address(host, ec);
    if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(addr, port)};
  }
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    error_code ec;
    std::vector<tcp::endpoint> endpoints;
  };
  auto st = std::make_shared<State>();
  // Everything is captured by value: if the lookup is abandoned, the thread outlives this call and
  // the caller's host string.
  std::thread worker([st, host, port] {
    asio::io_context ioc(1);
    tcp::resolver resolver(ioc);
    error_code ec;
    auto results = resolver.resolve(host, std::to_string(port), ec);
    std::vector<tcp::endpoint> eps;
    if (!ec) {
      for (const auto& r : results) eps.push_back(r.endpoint());
    }
    {
      std::lock_guard lock(st->mu);
      st->ec = ec;
      st->endpoints = std::move(eps);
      st->done = true;
    }
    st->cv.notify_all();
  });
  alarm.setWaker([st] {
    { std::lock_guard lock(st->mu); }
    st->cv.notify_all();
  });
  bool done;
  {
    std::unique_lock lock(st->mu);
    // Testing the alarm here also covers one that fired before the waker was set.
    st->cv.wait(lock, [&] { return st->done || alarm.fired(); });
    done = st->done;
  }
  alarm.setWaker(nullptr);
  if (!done) {
    // Destroying a std::thread that is neither joined nor detached ends the process.
    worker.detach();
    return base::Error("lookup interrupted");
  }
  worker.join();
  if (st->ec) return base::Error(base::cat("dial tcp: lookup ", host, ": ", errorText(st->ec)));
  if (st->endpoints.empty()) return base::Error(base::cat("dial tcp: lookup ", host, ": no such host"));
  return std::move(st->endpoints);
}

// Asks the proxy for a tunnel to the target (HTTP CONNECT).
base::Error connectTunnel(Conn& conn, const Url& target, const Url& proxy) {
  std::string req = base::cat("CONNECT ", target.hostPort(), " HTTP/1.1\r\nHost: ", target.hostPort(), "\r\n");
  // The credentials go to the proxy in the CONNECT request itself, before any TLS with the target.
  if (!proxy.user.empty()) req += "Proxy-Authorization: " + basicAuth(proxy.user) + "\r\n";
  req += "\r\n";
  bool done = false;
  error_code ec;
  asio::async_write(conn.stream, asio::buffer(req), [&](error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  conn.drv.runUntil(done);
  if (ec) return base::Error("proxyconnect tcp: " + errorText(ec));

  // Read the answer's head byte by byte-sized chunks only up to its end, so no byte of the TLS
  // handshake that follows is taken away from it.
  std::string head;
  // The size limit ends the loop for a proxy that keeps sending without finishing its head.
  while (head.size() < 16384 && !base::endsWith(head, "\r\n\r\n")) {
    char c;
    done = false;
    std::size_t n = 0;
    conn.stream.async_read_some(asio::buffer(&c, 1), [&](error_code e, std::size_t k) {
      ec = e;
      n = k;
      done = true;
    });
    conn.drv.runUntil(done);
    if (ec) return base::Error("proxyconnect tcp: " + errorText(ec));
    if (n == 1) head += c;
  }
  if (!base::endsWith(head, "\r\n\r\n")) return base::Error("proxyconnect tcp: the proxy's answer is too long");
  std::string statusLine = head.substr(0, head.find("\r\n"));
  auto parts = base::split(statusLine, " ");
  if (parts.size() < 2 || !base::startsWith(parts[0], "HTTP/1.")) {
    return base::Error("proxyconnect tcp: malformed answer from the proxy");
  }
  // Any 2xx code opens the tunnel. For "HTTP/1.1 407 Proxy Authentication Required" the error
  // quotes the line from "407" on.
  if (parts[1].size() != 3 || parts[1][0] != '2') {
    std::size_t sp = statusLine.find(' ');
    return base::Error("proxyconnect tcp: the proxy refused the tunnel: " + statusLine.substr(sp + 1));
  }
  return {};
}

}  // namespace

// ---- dial -------------------------------------------------------------------------------------

base::Error dial(Conn& conn, Alarm& alarm, const DialPlan& plan) {
  // With a proxy, the lookup and the connect go to the proxy; the service's own name is then not
  // resolved here.
  const Url& first = plan.proxy ? *plan.proxy : plan.url;
  const std::string lead = plan.proxy ? "proxyconnect tcp: " : "";
  auto endpoints = lookup(alarm, first.host, first.port);
  if (!endpoints) return base::Error(lead + endpoints.error().text());

  base::Error failure;
  // Addresses are tried in the resolver's order until one connects. If all are refused, the error
  // of the last one is returned.
  for (const auto& ep : *endpoints) {
    if (alarm.fired()) return base::Error("interrupted");
    // The limit starts afresh for each address, so it does not bound the whole loop.
    base::Timer limit = alarm.arm(*plan.clock, plan.connectLimit, Stop::connectTimeout);
    bool done = false;
    error_code ec;
    conn.stream.socket().async_connect(ep, [&](error_code e) {
      ec = e;
      done = true;
    });
    conn.drv.runUntil(done);
    limit.stop();
    if (!ec) {
      failure = {};
      break;
    }
    // A timeout ends the dial instead of moving on to the next address, because the alarm keeps
    // its first reason and cannot guard another attempt.
    if (alarm.reason() == Stop::connectTimeout) {
      return base::Error(base::cat(lead, "dial tcp ", endpointText(ep), ": i/o timeout"));
    }
    if (alarm.fired()) return base::Error("interrupted");
    failure = base::Error(base::cat(lead, "dial tcp ", endpointText(ep), ": connect: ", errorText(ec)));
    error_code ignored;
    // A closed socket is opened again by the next async_connect with the protocol of its address,
    // so an IPv4 address can follow an IPv6 one.
    conn.stream.socket().close(ignored);
  }
  if (failure) return failure;
  error_code ignored;
  // Sends small writes without waiting to gather more. A failure here costs just some delay, so it
  // is ignored.
  conn.stream.socket().set_option(tcp::no_delay(true), ignored);

  // Without the tunnel flag the connection stays an ordinary one to the proxy, and the caller
  // addresses the proxy itself.
  if (plan.proxy && plan.tunnel) {
    if (base::Error err = connectTunnel(conn, plan.url, *plan.proxy)) return err;
  }
  if (!plan.url.secure()) return {};
  // After a tunnel the handshake runs with the service through the proxy, so the certificate is
  // checked against plan.url's host and not the proxy's.
  return clientHandshake(conn, alarm, plan);
}

}  // namespace net::detail
