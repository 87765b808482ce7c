#pragma once
// An in-process stand-in for the adb server's host protocol, on 127.0.0.1 at a port of its own.
// Each connection it accepts: read one request (four hexadecimal digits and the text), record it,
// write the next scripted reply, then close or stay open as the script says. Runs on its own
// thread; every method may be called from the test's thread.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// Text with adb's four-digit length in front ("0005hello"). The length is written in as many
// digits as it needs, as adb's own formatting does, so over-long lists can be staged.
std::string adbFrame(std::string_view text);

class FakeADBServer {
 public:
  struct Reply {
    std::string bytes;   // sent after the request has been read
    bool close = false;  // then close the connection (else keep it open for push())
  };

  FakeADBServer();
  ~FakeADBServer();
  FakeADBServer(const FakeADBServer&) = delete;
  FakeADBServer& operator=(const FakeADBServer&) = delete;

  // "127.0.0.1:<port>".
  [[nodiscard]] std::string addr() const;
  [[nodiscard]] std::uint16_t port() const;

  // Replies for the next connections, one each, in order. A connection with no reply left is
  // closed as soon as its request has been read.
  void script(std::vector<Reply> replies);
  // Sends more bytes on the newest connection that is still open.
  void push(std::string bytes);
  // Closes the newest open connection from the server's side.
  void hangUp();

  // Waits (at most 10 s of real time) until `n` requests have been read, and returns all requests
  // read so far (fewer when the wait gave up).
  std::vector<std::string> waitForRequests(std::size_t n);
  // Waits (at most 10 s) until the client has closed every connection this server still holds.
  bool waitForClientsGone();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace testing_support
