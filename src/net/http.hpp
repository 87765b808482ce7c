#pragma once
// An HTTP/1.1 client over TLS 1.2+ that verifies the service's certificate with the host's trust
// (host_trust.hpp), follows redirects the way browsers do, and reuses connections.
//
// One HttpClient is shared by every task that talks to a service: send() may be called from any
// number of threads at once. Each call blocks its caller until the answer has been read (body
// included, up to the request's cap), the time limit passes or the context ends; all timing runs on
// the client's base::Clock, so a test drives time limits with a ManualClock.
//
// Transport failures (no answer) come back as an error reading like Go's net/http:
//   Post "https://svc.example/api/x": dial tcp 127.0.0.1:1: connect: connection refused
//   Get "https://127.0.0.1:8443/": tls: failed to verify certificate: x509: certificate signed by unknown authority
//   Get "http://127.0.0.1:8080/": context deadline exceeded (Client.Timeout exceeded while awaiting headers)
// A context that ends gives an error whose cause is the context's error (is(base::errCanceled) or
// is(base::errDeadlineExceeded)). Any status, 4xx and 5xx included, is an answer, not an error.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "net/url.hpp"

namespace net {

// Marks a failure after the answer's head had arrived, while its body was read ("unexpected EOF",
// a time limit during the body): the failures Go reports from reading the body rather than from
// sending. Every other failure of send() is a transport failure (the service was not reached).
inline const base::ErrorId errBodyRead{"error reading the body"};
// Marks a read or write that a deadline ended ("read tcp 127.0.0.1:5000->127.0.0.1:41000: i/o timeout").
inline const base::ErrorId errTimeout{"i/o timeout"};

// Header fields in the order given; names compare without regard to case.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  // Replaces every field of that name with one.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  // The first value of that name, or "" when there is none.
  [[nodiscard]] std::string get(std::string_view name) const;
  [[nodiscard]] bool has(std::string_view name) const;
  [[nodiscard]] const std::vector<Field>& fields() const { return fields_; }
  [[nodiscard]] bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

inline constexpr std::size_t noBodyCap = std::numeric_limits<std::size_t>::max();

struct Request {
  std::string method = "GET";
  std::string url;
  // Added to the request as given. Host, Content-Length and Transfer-Encoding are the client's own
  // and are ignored here.
  Headers headers;
  std::string body;
  // The whole exchange (connecting, redirects, the body) must end within this; zero takes the
  // client's default.
  base::Duration timeLimit{0};
  // At most this many body bytes are read; the rest is not read and the connection is dropped.
  std::size_t bodyCap = noBodyCap;
};

struct Response {
  int status = 0;
  std::string reason;
  Headers headers;
  std::string body;
  bool truncated = false;  // the body had more than the request's cap; `body` holds the cap's worth
  std::string url;         // where the answer came from, after redirects
};

// A certificate chain that passed verification, DER-encoded, leaf first.
using CertChain = std::vector<std::string>;
// Sees every verified chain before anything is sent over the connection. A failed error refuses the
// connection; the exchange then fails with that error as its cause. Runs on the sending thread.
using ChainHook = std::function<base::Error(const CertChain&)>;

// A proxy for one URL: nullopt for a direct connection. Errors fail the request.
using ProxyFunc = std::function<base::Result<std::optional<Url>>(const Url& target)>;
// HTTPS_PROXY / HTTP_PROXY / NO_PROXY (either case) as curl and Go read them. Only "http://"
// proxies are used (a proxy URL without a scheme means http); loopback targets never go through a
// proxy; credentials in the proxy URL are sent as Basic Proxy-Authorization.
base::Result<std::optional<Url>> proxyFromEnvironment(const Url& target);

// TLS settings shared by the HTTP client and the WebSocket dialer.
struct TlsSettings {
  // PEM certificates to trust instead of the host's root store (tests and private deployments).
  // Empty: the host's trust (OpenSSL's default paths on Linux; on Windows the system's own chain
  // engine builds and checks the chain, with the host name, as the browsers there do).
  std::string rootsPem;
  ChainHook onVerifiedChain;
};

struct HttpOptions {
  base::Clock* clock = &base::systemClock();
  TlsSettings tls;
  ProxyFunc proxy = proxyFromEnvironment;  // empty: always direct
  base::Duration timeLimit{0};             // default per request; zero: none
  base::Duration connectLimit = std::chrono::seconds(30);       // TCP connect, per attempt
  base::Duration tlsHandshakeLimit = std::chrono::seconds(10);
  base::Duration idleLimit = std::chrono::seconds(90);  // a pooled connection idle longer is not reused
  std::size_t maxIdlePerHost = 4;
  std::string userAgent;  // sent when not empty and the request sets none
  // Tracing: called on the sending thread when an answer's head has been read, before its body.
  std::function<void(int status)> onHead;
};

// Destroy a client only once no send() is running on it; its clock must outlive it.
class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request, follows up to 10 redirects (301, 302 and 303 become GET without a body,
  // 307 and 308 keep the method and body; Authorization and cookies are never carried to another
  // host, another port or from https to http) and reads the answer.
  //
  // A pooled connection that turns out to be closed is replaced once when the request is
  // idempotent (GET, HEAD, OPTIONS, TRACE, PUT, DELETE) or when none of it had been sent.
  base::Result<Response> send(const base::Ctx& ctx, Request request);

  // Closes every pooled idle connection.
  void closeIdle();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace net
