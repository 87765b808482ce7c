// The installer client's transport, request signing and answer checking.
#include "installer/service_client.hpp"

#include <chrono>

#include "base/text.hpp"
#include "crypto/digest.hpp"
#include "net/url.hpp"

namespace installer {
namespace {

std::string trimSlashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
}

// The high four bits pick the first digit and the low four the second, so 0x2F gives digits[2] and
// digits[15], "%2F". The parameter is unsigned because a negative char, from a byte of 0x80 or
// more, would index outside the table.
std::string percent(unsigned char c) {
  static const char* digits = "0123456789ABCDEF";
  return {'%', digits[c >> 4], digits[c & 15]};
}

}  // namespace

// Works byte by byte, so a multi-byte UTF-8 character yields one escape per byte: "a é" becomes
// "a+%C3%A9". A literal "+" comes out as "%2B" and so stays distinct from an escaped space.
std::string queryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += percent(c);
    }
  }
  return out;
}

std::string pathEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    bool keep = unreserved(c);
    switch (c) {
      case '$': case '&': case '+': case ',': case ';': case '=': case ':': case '@':
        keep = true;
        break;
      default:
        break;
    }
    out += keep ? std::string(1, static_cast<char>(c)) : percent(c);
  }
  return out;
}

// The token's raw 32-byte digest is the HMAC key and the label is the message; swapping them would
// give a key the service does not share. The result is raw bytes, not hex, and goes into the
// session as it is.
std::string macKeyFor(std::string_view token, std::string_view label) {
  return crypto::hmacSha256(crypto::sha256(token), label);
}

std::string requestMAC(std::string_view key, std::int64_t ts, std::string_view method, std::string_view target,
                       std::string_view body) {
  // An empty body signs as an empty last field, not as the hash of zero bytes, so a GET of /x at
  // 100 is MACed over "100\nGET\n/x\n". responseMAC differs here: it hashes an empty answer too.
  std::string bodyHash = body.empty() ? "" : crypto::hex(crypto::sha256(body));
  return crypto::hex(crypto::hmacSha256(key, base::cat(ts, "\n", method, "\n", target, "\n", bodyHash)));
}

// Including the request's MAC ties the answer to that one request, so a genuine answer to another
// request does not verify.
std::string responseMAC(std::string_view key, std::string_view requestMac, std::string_view body) {
  return crypto::hex(crypto::hmacSha256(key, base::cat(requestMac, "\n", crypto::hex(crypto::sha256(body)))));
}

Client::Client(std::string_view baseUrl, ClientOptions options)
    : host_(trimSlashes(baseUrl)), options_(std::move(options)),
      sensor_(std::make_shared<PinSensor>(options_.rootPins)) {
  net::HttpOptions http;
  http.clock = options_.clock;
  http.tls.rootsPem = options_.rootsPem;
  // The sensor only watches: the connection goes on whatever it sees.
  http.tls.onVerifiedChain = [sensor = sensor_](const net::CertChain& chain) {
    sensor->observe(chain);
    return base::Error();
  };
  http.proxy = options_.proxy;
  http.timeLimit = kServiceLimit;
  http_ = std::make_unique<net::HttpClient>(std::move(http));
}

Client::~Client() = default;

std::int64_t Client::nextTS(MacSession& s) {
  using namespace std::chrono;
  const std::int64_t now = duration_cast<seconds>(options_.clock->wallNow().time_since_epoch()).count();
  std::lock_guard lock(s.mu);
  // Keeps timestamps strictly increasing within a session, even when requests share a second or
  // the clock steps back. With lastTS at 100, a clock reading of 100 gives 101, and a following
  // reading of 99 gives 102. Reading and updating lastTS under one lock stops two concurrent
  // requests from getting the same value.
  s.lastTS = now > s.lastTS ? now : s.lastTS + 1;
  return s.lastTS;
}

base::Result<std::string> Client::send(const base::Ctx& ctx, std::string_view method, std::string_view path,
                                       bool sign, const std::optional<std::string>& body) {
  net::Request req;
  req.method = std::string(method);
  req.url = host_ + std::string(path);
  req.bodyCap = kAnswerCap;
  // A body that is present but empty still gets the Content-Type header, while nullopt sends
  // neither.
  if (body) {
    req.body = *body;
    req.headers.set("Content-Type", "application/json");
  }

  std::shared_ptr<MacSession> session;
  std::string reqMac;
  if (sign) {
    {
      std::lock_guard lock(sessionMu_);
      // Only the pointer is copied under the lock, so no request holds it while on the network.
      // The copy also keeps this session alive until the answer is checked, with the same key that
      // signed the request.
      session = session_;
    }
    if (!session) return base::Error("the installer is not signed in to Tamsel Vaze");
    // The MAC covers the target as it goes out; a path the URL layer would rewrite (spaces,
    // non-ASCII bytes, a "#") would be signed as one text and sent as another, so it is refused
    // here instead of failing as "altered" at the service.
    auto url = net::parseUrl(req.url);
    if (!url.ok()) return url.error();
    auto base = net::parseUrl(host_);
    if (!base.ok()) return base.error();
    if (url->target() != base->path + std::string(path)) {
      return base::Error(base::cat("the request ", base::quote(path), " would not be signed as it is sent"));
    }
    const std::string target = url->target();
    const std::int64_t ts = nextTS(*session);
    reqMac = requestMAC(session->key, ts, method, target, req.body);
    req.headers.set("Authorization", base::cat("ZVT-HMAC ", session->id, ":", ts, ":", reqMac));
  }

  auto answer = http_->send(ctx, std::move(req));
  if (!answer.ok()) return base::Error::wrap("could not reach Tamsel Vaze", answer.error());
  if (answer->truncated) {
    // The shift turns the cap back into MiB, so the message says 512.
    return base::Error(base::cat("could not reach Tamsel Vaze: the answer is larger than ", kAnswerCap >> 20, " MiB"));
  }
  // Refusals leave here with their body decoded; the MAC comparison below is reached by 2xx
  // answers only.
  if (answer->status < 200 || answer->status > 299) return decodeError(answer->status, answer->body);
  if (sign) {
    const std::string want = responseMAC(session->key, reqMac, answer->body);
    if (!crypto::constantTimeEqual(answer->headers.get("X-ZVT-MAC"), want)) return base::Error(ErrAltered);
  }
  return std::move(answer->body);
}

}  // namespace installer
