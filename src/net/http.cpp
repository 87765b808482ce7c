#include "net/http.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <map>

#include "base/text.hpp"
#include "net/transport.hpp"

namespace net {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using detail::Alarm;
using detail::error_code;
using detail::Stop;

namespace {

// A response body read into a string, reserving no more than kReserveMost up front whatever
// Content-Length declares. Beast's string_body reserves the declared length (and 1.74 does so
// before its body limit is checked), so an answer declaring 22 PB ended the process with
// std::bad_alloc; the caller's cap stops the read once enough has arrived.
struct AnswerBody {
  using value_type = std::string;
  static constexpr std::uint64_t kReserveMost = 1u << 20;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>& length, error_code& ec) {
      if (length) body_.reserve(static_cast<std::size_t>(std::min(*length, kReserveMost)));
      ec = {};
    }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, error_code& ec) {
      const std::size_t n = boost::asio::buffer_size(buffers);
      const std::size_t at = body_.size();
      body_.resize(at + n);
      ec = {};
      return boost::asio::buffer_copy(boost::asio::buffer(body_.data() + at, n), buffers);
    }
    void finish(error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// A connection of the pool, with the bytes read past the last answer (none, for a reusable one).
struct PooledConn : detail::Conn {
  beast::flat_buffer buffer;
  base::TimePoint idleSince{};
};

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool validValue(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool idempotent(std::string_view m) {
  return m == "GET" || m == "HEAD" || m == "OPTIONS" || m == "TRACE" || m == "PUT" || m == "DELETE";
}

// Go's url.Error operation: "Get", "Post".
std::string opName(std::string_view method) {
  std::string op = base::toLower(method);
  if (!op.empty() && op[0] >= 'a' && op[0] <= 'z') op[0] = static_cast<char>(op[0] - 'a' + 'A');
  return op;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Credentials follow a redirect only to the same host and port, and never from https to http.
bool keepsCredentials(const Url& from, const Url& to) {
  return from.host == to.host && from.port == to.port && !(from.secure() && !to.secure());
}

// roundTrip() sets these from the URL and the body. A caller's Host would be wrong after a
// redirect to another host, and a caller's length could disagree with the body sent.
bool ownHeader(std::string_view name) {
  std::string n = base::toLower(name);
  return n == "host" || n == "content-length" || n == "transfer-encoding";
}

// What one request on one connection came to.
struct Trip {
  base::Error err;
  bool gotBytes = false;     // some of an answer had arrived
  bool sentNothing = true;   // not one byte of the request had gone out
  bool reusable = false;
  bool inBody = false;       // the head had been read
};

}  // namespace

struct HttpClient::Impl {
  explicit Impl(HttpOptions o) : opt(std::move(o)) {}

  base::Result<Response> send(const base::Ctx& ctx, Request req);
  base::Error exchange(Alarm& alarm, const Url& url, const std::string& method, const Headers& headers,
                       const std::string& body, std::size_t cap, Response& out, bool& inBody);
  Trip roundTrip(PooledConn& c, const Url& url, const std::optional<Url>& proxy, const std::string& method,
                 const Headers& headers, const std::string& body, std::size_t cap, Response& out);
  base::Result<std::shared_ptr<detail::ssl::context>> tlsContext();
  std::unique_ptr<PooledConn> takeIdle(const std::string& key);
  void putIdle(const std::string& key, std::unique_ptr<PooledConn> conn);

  HttpOptions opt;
  std::mutex mu;  // guards the pool and the TLS context
  // Keyed by scheme, host and port, plus the proxy and its user, so connections opened with
  // different proxy credentials are not mixed. The newest is at the back: takeIdle() takes from
  // there, putIdle() evicts from the front.
  std::map<std::string, std::deque<std::unique_ptr<PooledConn>>> idle;
  std::shared_ptr<detail::ssl::context> tls;
};

HttpClient::HttpClient(HttpOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
HttpClient::~HttpClient() = default;

base::Result<Response> HttpClient::send(const base::Ctx& ctx, Request request) {
  return impl_->send(ctx, std::move(request));
}

// `gone` is declared before the lock and so destroyed after it: the connections close with the
// mutex already released. Connections in use are not in the pool and may still enter it later.
void HttpClient::closeIdle() {
  std::map<std::string, std::deque<std::unique_ptr<PooledConn>>> gone;
  std::lock_guard lock(impl_->mu);
  gone.swap(impl_->idle);
}

// The lock is held while the context is made, so threads sending their first https request at once
// share one. A failure is not remembered: `tls` stays empty and the next call tries again.
base::Result<std::shared_ptr<detail::ssl::context>> HttpClient::Impl::tlsContext() {
  std::lock_guard lock(mu);
  if (!tls) {
    auto made = detail::clientTlsContext(opt.tls);
    if (!made) return made.error();
    tls = *made;
  }
  return tls;
}

std::unique_ptr<PooledConn> HttpClient::Impl::takeIdle(const std::string& key) {
  while (true) {
    std::unique_ptr<PooledConn> conn;
    {
      std::lock_guard lock(mu);
      auto it = idle.find(key);
      if (it == idle.end() || it->second.empty()) return nullptr;
      conn = std::move(it->second.back());  // the freshest is the likeliest to be alive
      it->second.pop_back();
    }
    if (opt.clock->now() - conn->idleSince > opt.idleLimit) continue;
    // A peer that closed (or said anything: a TLS close alert, an unasked-for 408) while the
    // connection sat idle has made it useless.
    auto& sock = conn->stream.socket();
    error_code ec, ignored;
    char byte;
    sock.non_blocking(true, ignored);
    // Peeking leaves the byte unread, and non-blocking mode keeps the call from waiting. Only
    // would_block means open and silent; a byte, an end of stream or another error sends the loop
    // on to the next newest connection.
    sock.receive(detail::asio::buffer(&byte, 1), detail::tcp::socket::message_peek, ec);
    sock.non_blocking(false, ignored);
    if (ec == detail::asio::error::would_block) return conn;
  }
}

void HttpClient::Impl::putIdle(const std::string& key, std::unique_ptr<PooledConn> conn) {
  conn->idleSince = opt.clock->now();
  // Declared before the lock, so an evicted connection closes after the mutex is released. With a
  // limit of 4, a fifth connection pushes out the oldest.
  std::unique_ptr<PooledConn> dropped;
  std::lock_guard lock(mu);
  auto& list = idle[key];
  list.push_back(std::move(conn));
  if (list.size() > opt.maxIdlePerHost) {
    dropped = std::move(list.front());
    list.pop_front();
  }
}

base::Result<Response> HttpClient::Impl::send(const base::Ctx& ctx, Request req) {
  std::string method = req.method.empty() ? "GET" : req.method;
  if (!isToken(method)) return base::Error(base::cat("net/http: invalid method ", base::quote(method)));
  for (const auto& f : req.headers.fields()) {
    if (!isToken(f.name)) return base::Error(base::cat("net/http: invalid header field name ", base::quote(f.name)));
    if (!validValue(f.value)) {
      return base::Error(base::cat("net/http: invalid header field value for ", base::quote(f.name)));
    }
  }
  auto parsed = parseUrl(req.url);
  if (!parsed) return parsed.error();
  const std::string op = opName(method);
  const Url initial = *parsed;
  Url current = initial;

  // Armed once, before the loop: inside it, each redirect would get the full limit again. The
  // context's callback holds its own share of the alarm, so the alarm lives as long as the
  // callback does.
  auto alarm = std::make_shared<Alarm>();
  base::Duration limit = req.timeLimit > base::Duration::zero() ? req.timeLimit : opt.timeLimit;
  base::Timer timer = alarm->arm(*opt.clock, limit, Stop::timeLimit);
  base::DoneRegistration watch = ctx->onDone([alarm] { alarm->trigger(Stop::context); });

  Headers headers = req.headers;
  std::string body = std::move(req.body);
  for (int redirects = 0;; ++redirects) {
    auto fail = [&](const base::Error& cause) {
      return base::Error::wrapText(base::cat(op, " ", base::quote(current.text()), ": ", cause.text()), cause);
    };
    if (current.scheme != "http" && current.scheme != "https") {
      return fail(base::Error(base::cat("unsupported protocol scheme ", base::quote(current.scheme))));
    }
    // The fields are stripped from a copy, and each hop is compared with the first URL, not the
    // previous one, so `headers` stays complete for the hops that follow.
    Headers sent = headers;
    if (!keepsCredentials(initial, current)) {
      for (const char* name : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) sent.remove(name);
    }
    Response resp;
    bool inBody = false;
    base::Error err = exchange(*alarm, current, method, sent, body, req.bodyCap, resp, inBody);
    Stop why = alarm->reason();
    // The alarm stops an exchange by closing its stream, so `err` may tell only of a broken read
    // or write; the alarm's reason gives the real cause.
    if (err && (why == Stop::context || why == Stop::timeLimit)) {
      base::Error cause;
      if (why == Stop::context) {
        cause = ctx->err();
      } else {
        cause = base::Error::wrapText(inBody ? "context deadline exceeded (Client.Timeout or context cancellation while reading body)"
                                             : "context deadline exceeded (Client.Timeout exceeded while awaiting headers)",
                                      base::Error(base::errDeadlineExceeded));
      }
      return inBody ? base::Error::wrapTextAs(errBodyRead, cause.text(), cause) : fail(cause);
    }
    if (err) return inBody ? base::Error::wrapTextAs(errBodyRead, err.text(), err) : fail(err);

    resp.url = current.text();
    std::string location = resp.headers.get("Location");
    if (!isRedirect(resp.status) || location.empty()) return resp;
    if (redirects == 10) return fail(base::Error("stopped after 10 redirects"));
    auto next = resolveUrl(current, location);
    if (!next) {
      return fail(base::Error::wrap(base::cat("failed to parse Location header ", base::quote(location)), next.error()));
    }
    // A HEAD stays a HEAD. For 307 and 308 the method, body and Content-Type go on unchanged,
    // which is why `body` lives outside the loop.
    if (resp.status == 301 || resp.status == 302 || resp.status == 303) {
      if (method != "GET" && method != "HEAD") method = "GET";
      body.clear();
      headers.remove("Content-Type");
    }
    current = std::move(*next);
    current.fragment.clear();
  }
}

base::Error HttpClient::Impl::exchange(Alarm& alarm, const Url& url, const std::string& method,
                                       const Headers& headers, const std::string& body, std::size_t cap,
                                       Response& out, bool& inBody) {
  std::optional<Url> proxy;
  if (opt.proxy) {
    auto p = opt.proxy(url);
    if (!p) return base::Error::wrap("proxyconnect tcp", p.error());
    proxy = *p;
  }
  std::string key = url.scheme + "://" + url.hostPort();
  if (proxy) key += " via " + proxy->hostPort() + " " + proxy->user;

  for (int attempt = 0;; ++attempt) {
    // Only the first attempt asks the pool; the second dials, since another pooled connection
    // might have died as well. The loop therefore runs at most twice.
    std::unique_ptr<PooledConn> conn = attempt == 0 ? takeIdle(key) : nullptr;
    bool reused = conn != nullptr;
    if (!conn) {
      std::shared_ptr<detail::ssl::context> ctx;
      if (url.secure()) {
        auto made = tlsContext();
        if (!made) return made.error();
        ctx = *made;
      }
      conn = std::make_unique<PooledConn>();
      // Attached before dialing, so the alarm can also end the connecting. The closure holds a
      // bare pointer: each path must detach before `conn` is destroyed or handed to the pool.
      alarm.attach(conn->drv.ioc(), [c = conn.get()] { c->stream.close(); });
      detail::DialPlan plan;
      plan.url = url;
      plan.proxy = proxy;
      plan.tunnel = url.secure();  // plain http speaks to the proxy in absolute form
      plan.tls = ctx.get();
      plan.hook = &opt.tls.onVerifiedChain;
      plan.clock = opt.clock;
      plan.connectLimit = opt.connectLimit;
      plan.tlsLimit = opt.tlsHandshakeLimit;
      base::Error err = detail::dial(*conn, alarm, plan);
      if (err) {
        alarm.detach();
        return err;
      }
    } else {
      alarm.attach(conn->drv.ioc(), [c = conn.get()] { c->stream.close(); });
    }
    Trip trip = roundTrip(*conn, url, proxy, method, headers, body, cap, out);
    alarm.detach();
    inBody = trip.inBody;
    if (trip.err) {
      // A reused GET that ends in "EOF" is sent again; a POST that was partly written is not, as
      // the service may already have acted on it. After the alarm has fired, the broken stream
      // says nothing about the pooled connection, so there is no retry.
      if (!alarm.fired() && reused && attempt == 0 && !trip.gotBytes && (idempotent(method) || trip.sentNothing)) {
        continue;  // the pooled connection had died under us: once more on a fresh one
      }
      return trip.err;
    }
    if (trip.reusable) putIdle(key, std::move(conn));
    return {};
  }
}

Trip HttpClient::Impl::roundTrip(PooledConn& c, const Url& url, const std::optional<Url>& proxy,
                                 const std::string& method, const Headers& headers, const std::string& body,
                                 std::size_t cap, Response& out) {
  Trip trip;
  const bool absoluteForm = proxy && !url.secure();
  bhttp::request<bhttp::string_body> req;
  req.version(11);
  bhttp::verb verb = bhttp::string_to_verb(method);
  if (verb == bhttp::verb::unknown) {
    req.method_string(method);
  } else {
    req.method(verb);
  }
  req.target(absoluteForm ? url.scheme + "://" + url.authority() + url.target() : url.target());
  req.set(bhttp::field::host, url.authority());
  if (!opt.userAgent.empty() && !headers.has("User-Agent")) req.set(bhttp::field::user_agent, opt.userAgent);
  for (const auto& f : headers.fields()) {
    if (!ownHeader(f.name)) req.insert(boost::beast::string_view(f.name.data(), f.name.size()), boost::beast::string_view(f.value.data(), f.value.size()));
  }
  if (absoluteForm && !proxy->user.empty()) req.set(bhttp::field::proxy_authorization, detail::basicAuth(proxy->user));
  req.body() = body;
  req.prepare_payload();

  const std::uint64_t before = c.stream.written();
  bool done = false;
  error_code ec;
  bhttp::async_write(c.stream, req, [&](error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  c.drv.runUntil(done);
  trip.sentNothing = c.stream.written() == before;
  if (ec) {
    trip.err = base::Error(base::cat("write tcp ", c.stream.addresses(), ": write: ", detail::errorText(ec)));
    return trip;
  }

  // Interim answers (100 Continue, 103 Early Hints) precede the real one.
  std::optional<bhttp::response_parser<AnswerBody>> parser;
  while (true) {
    parser.emplace();
    parser->header_limit(1 << 20);
    // The cap is applied below, as the body arrives. (Not boost::none: Beast 1.74 then refuses
    // every body with a length.)
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    if (method == "HEAD") parser->skip(true);
    done = false;
    std::size_t got = 0;
    bhttp::async_read_header(c.stream, c.buffer, *parser, [&](error_code e, std::size_t n) {
      ec = e;
      got = n;
      done = true;
    });
    c.drv.runUntil(done);
    if (ec) {
      trip.gotBytes = got > 0 || c.buffer.size() > 0;
      if (ec == bhttp::error::end_of_stream || ec == detail::asio::error::eof) {
        trip.err = base::Error(trip.gotBytes ? "unexpected EOF" : "EOF");
      } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_version).category()) {
        trip.err = base::Error("net/http: malformed HTTP response: " + ec.message());
      } else {
        trip.err = base::Error(base::cat("read tcp ", c.stream.addresses(), ": read: ", detail::errorText(ec)));
      }
      return trip;
    }
    trip.gotBytes = true;
    int status = parser->get().result_int();
    if (status < 100 || status >= 200 || status == 101) break;
  }

  trip.inBody = true;
  if (opt.onHead) opt.onHead(parser->get().result_int());
  bool truncated = false;
  while (!parser->is_done()) {
    done = false;
    bhttp::async_read_some(c.stream, c.buffer, *parser, [&](error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    c.drv.runUntil(done);
    if (ec) {
      if (ec == bhttp::error::partial_message || ec == detail::asio::error::eof ||
          ec == bhttp::error::end_of_stream) {
        trip.err = base::Error("unexpected EOF");
      } else {
        trip.err = base::Error(base::cat("read tcp ", c.stream.addresses(), ": read: ", detail::errorText(ec)));
      }
      return trip;
    }
    if (parser->get().body().size() > cap) {
      truncated = true;
      break;
    }
  }
  auto& msg = parser->get();
  out.status = msg.result_int();
  auto reason = msg.reason();
  out.reason.assign(reason.data(), reason.size());
  for (const auto& f : msg) {
    out.headers.add(std::string_view(f.name_string().data(), f.name_string().size()),
                    std::string_view(f.value().data(), f.value().size()));
  }
  out.body = std::move(msg.body());
  if (out.body.size() > cap) {
    out.body.resize(cap);
    truncated = true;
  }
  out.truncated = truncated;
  trip.reusable = !truncated && msg.keep_alive() && !parser->need_eof() && c.buffer.size() == 0;
  return trip;
}

}  // namespace net
