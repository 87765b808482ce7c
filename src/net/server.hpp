#pragma once
// A small HTTP/1.1 and WebSocket server for the development service and the tests: plain or TLS,
// keep-alive, one thread per connection so that a handler may block (to hold an answer back, to
// run a WebSocket session) without holding up other connections.
//
// Handlers run on the connection's thread, one request at a time per connection. stop() (and the
// destructor) stops accepting, drops every connection, ends the context handed to handlers and
// waits for every connection thread, so handlers that block must wait on stopContext() or on
// their WebSocket (which the server binds to that context).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "net/http.hpp"
#include "net/websocket.hpp"

namespace net {

struct ServerRequest {
  std::string method;
  std::string target;  // as sent
  std::string path;    // the target before any "?"
  std::string query;   // after the "?", without it
  Headers headers;
  std::string body;
  std::string peer;             // "127.0.0.1:41234"
  std::uint64_t connection = 0;  // 1 for the first connection the server accepted, then 2, ...
};

struct ServerResponse {
  int status = 200;
  Headers headers;
  std::string body;
  bool close = false;  // drop the connection after this answer
};

// One request and the means to answer it. Without any answer from the handler the server sends
// 200 with an empty body.
class ServerExchange {
 public:
  virtual ~ServerExchange() = default;
  [[nodiscard]] virtual const ServerRequest& request() const = 0;
  virtual void respond(ServerResponse response) = 0;
  void respond(int status, std::string body = {}, std::string_view contentType = "text/plain; charset=utf-8");
  // Writes these bytes as they are instead of an answer (broken or partial answers); the
  // connection is dropped once the handler returns (it may hang() first).
  virtual void sendRaw(std::string_view bytes) = 0;
  // Drops the connection without an answer.
  virtual void drop() = 0;
  // Never answers: blocks until the server stops.
  virtual void hang() = 0;
  // Accepts a WebSocket upgrade and hands the connection over; the server's stop drops it. The
  // handler owns the socket and may keep using it until it returns. An upgrade request the
  // server cannot accept fails with 400.
  virtual base::Result<std::unique_ptr<WebSocket>> upgrade(std::size_t readLimit = 0, Headers responseHeaders = {}) = 0;
  // Answers a CONNECT request by joining this connection to the address its target names (an IP
  // address and port) until either side closes: a proxy for testing clients behind one.
  virtual void tunnel() = 0;
  // Ends when the server stops.
  [[nodiscard]] virtual base::Ctx stopContext() const = 0;
};

using ServerHandler = std::function<void(ServerExchange&)>;

struct ServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // zero: any free port
  std::string certChainPem;  // with keyPem: serve TLS
  std::string keyPem;
  std::size_t bodyLimit = 64u << 20;
  base::Clock* clock = &base::systemClock();  // for the WebSockets the handlers accept
};

class HttpServer {
 public:
  static base::Result<std::unique_ptr<HttpServer>> start(ServerOptions options, ServerHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // "http://127.0.0.1:port" + path ("https", "ws" or "wss" as asked and served).
  [[nodiscard]] std::string url(std::string_view path = "/", bool websocket = false) const;
  // Connections accepted so far, and those of them that have ended (closed by either side).
  [[nodiscard]] std::uint64_t accepted() const;
  [[nodiscard]] std::uint64_t ended() const;
  // Waits until at least n connections have ended; false after `limit` of real time (a safety
  // net for tests, which must not hang).
  bool waitEnded(std::uint64_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
  void stop();

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Routes requests by method and path: an exact path, or a prefix written with a trailing "*".
// The first matching route wins; an unknown path gets 404, a known path with another method 405.
class Router {
 public:
  // method "*" matches any method.
  Router& on(std::string method, std::string pattern, ServerHandler handler);
  void operator()(ServerExchange& ex) const;

 private:
  struct Route {
    std::string method;
    std::string pattern;
    ServerHandler handler;
  };
  std::vector<Route> routes_;
};

}  // namespace net
