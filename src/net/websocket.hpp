#pragma once
// A WebSocket connection (client or server side) with clock-driven deadlines, a read limit and
// close codes.
//
// Threads: each connection runs its I/O on a thread of its own. One thread at a time may read
// (read() calls are serialised); any number of threads may write, close or set deadlines at the
// same time as the reader: writes are sent one after the other, each whole. closeNow() and a
// bound context wake a blocked read() and write() from any thread. Destroy the connection only
// once no thread is inside one of its calls.
//
// Errors read like the Go WebSocket library's: "websocket: close 4401: revoked" (with a WsClose
// payload), "websocket: read limit exceeded", "websocket: bad handshake" (with a HandshakeRefusal
// payload), "read tcp 127.0.0.1:5000->127.0.0.1:41000: i/o timeout" after a read deadline.
// After any failed read the connection is broken: further reads fail the same way.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "net/http.hpp"

namespace net {

enum class MessageKind { text, binary };

struct Message {
  MessageKind kind = MessageKind::text;
  std::string data;
};

// Payload of a read error caused by the peer closing: its close code and reason. A close frame
// without a code gives 1005; a connection that ended without a close frame gives 1006.
struct WsClose {
  int code = 0;
  std::string reason;
};

// Payload of a dial error when the server answered the upgrade with another status than 101.
struct HandshakeRefusal {
  int status = 0;
  Headers headers;
  std::string body;  // at most its first 4 KiB
};

struct WsDialOptions {
  base::Clock* clock = &base::systemClock();
  Headers headers;                  // sent with the upgrade request
  base::Duration handshakeLimit{0};  // lookup, connect, TLS and upgrade together; zero: none
  std::size_t readLimit = 0;        // largest message read; zero: no limit
  TlsSettings tls;
  ProxyFunc proxy = proxyFromEnvironment;  // used with CONNECT for ws and wss alike
};

class WebSocket {
 public:
  // Opens a ws:// or wss:// connection. ctx bounds the dial only; bind the connection's life to a
  // context with closeWhenDone().
  static base::Result<std::unique_ptr<WebSocket>> dial(const base::Ctx& ctx, std::string_view url,
                                                       WsDialOptions options);

  ~WebSocket();  // drops the connection without a close frame
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Blocks until a whole message arrives, the peer closes, the read deadline passes, the read
  // limit is exceeded, the bound context ends or closeNow() is called.
  base::Result<Message> read();
  // Sends one message; blocks until it is on its way or the write deadline passes (which drops
  // the connection, as an unfinished frame cannot be taken back).
  base::Error write(MessageKind kind, std::string_view data);
  base::Error writeText(std::string_view data) { return write(MessageKind::text, data); }
  // Sends a close frame with the code and reason and waits, within the write deadline, for the
  // peer's answer; the connection is then closed. A concurrent read() ends with the peer's answer.
  base::Error close(int code, std::string_view reason = {});

  // Absolute deadlines on the connection's clock; base::TimePoint{} removes one. A deadline that
  // passes during a read or write drops the connection; a read or write started after it fails.
  // Setting a deadline applies to a call already waiting, too (the way to wake the reader).
  void setReadDeadline(base::TimePoint deadline);
  void setWriteDeadline(base::TimePoint deadline);
  void setReadLimit(std::size_t bytes);  // zero: no limit

  // Drops the connection when ctx ends; blocked calls return ctx's error.
  void closeWhenDone(const base::Ctx& ctx);
  // Drops the connection at once, from any thread.
  void closeNow();

  [[nodiscard]] base::Clock& clock() const;

  struct Impl;
  explicit WebSocket(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace net
