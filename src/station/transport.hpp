#pragma once
// What the client needs of the network, in its own words: one HTTP exchange, and a WebSocket
// connection with clock-driven deadlines. The net library provides the real ones; keeping the
// client on this seam keeps Beast out of its headers.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace station {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
  int status = 0;
  std::string body;  // at most the cap asked for
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // One request with redirects followed. An error only when no answer came; its text reads like
  // "dial tcp 127.0.0.1:9: connect: connection refused". The body is read up to `cap` bytes.
  virtual base::Result<HttpAnswer> send(const base::Ctx& ctx, const std::string& method, const std::string& url,
                                        const Headers& headers, const std::string& body, std::size_t cap) = 0;
};

// The refusal of a WebSocket handshake: the HTTP status the service answered with.
struct HandshakeRefused {
  int status = 0;
};

// One WebSocket connection. One reader thread and one writer thread may use it at once; close()
// and cancel() may be called from any thread.
class SocketConn {
 public:
  virtual ~SocketConn() = default;
  // Reads one message, waiting until `deadline` on the dial's clock. Fails on timeout, close (see
  // peerCloseCode), a message over the read limit, or cancel(). A timeout, like cancel(), leaves
  // the connection able to end with its closing message: it is not dropped.
  virtual base::Result<std::string> read(base::TimePoint deadline) = 0;
  virtual base::Error write(const std::string& text, base::TimePoint deadline) = 0;
  // Sends a close frame with the code and no reason.
  virtual base::Error close(int code, base::TimePoint deadline) = 0;
  // Wakes a blocked read at once (it fails).
  virtual void cancel() = 0;
  virtual void setReadLimit(std::size_t bytes) = 0;
  // The code of the close frame the peer sent, 0 when none arrived.
  [[nodiscard]] virtual int peerCloseCode() const = 0;
};

class SocketDialer {
 public:
  virtual ~SocketDialer() = default;
  // Opens a WebSocket within `limit`. A refused handshake fails with a HandshakeRefused payload.
  virtual base::Result<std::unique_ptr<SocketConn>> dial(const base::Ctx& ctx, const std::string& url,
                                                         const Headers& headers, base::Duration limit) = 0;
};

}  // namespace station
