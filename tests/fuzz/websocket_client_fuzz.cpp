// The client side of a WebSocket as the station opens its live session (Client::dial: the real
// dialer, the upgrade request with its sign-in, the station's handshake reader and read limit),
// against a service on a loopback port of this process that answers with the fuzzer's bytes: the
// answer to the upgrade (or a correct 101 with the key's accept value), then frames, which are
// never masked; then it ends its side. Messages are read as the session reads them until the
// first error. The first byte picks the read limit and whether the handshake comes from the
// fuzzer (websocket_reader.hpp).
// What must hold: the dial and every read end; a refused upgrade says so with its status; no
// message is longer than the read limit; a close from the peer carries a code a close may carry.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "fuzz/client_rig.hpp"
#include "fuzz/websocket_reader.hpp"
#include "base/text.hpp"
#include "station/net_transport.hpp"

namespace {

// The service's side: one connection at a time on 127.0.0.1, answered with what the current input
// holds. Lives as long as the process.
class LoopbackService {
 public:
  LoopbackService() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    fuzz::require(listener_ >= 0, "a loopback socket opens");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;  // a free port of the system's choosing: nothing else is disturbed
    fuzz::require(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "the loopback port binds");
    fuzz::require(::listen(listener_, 4) == 0, "the loopback port listens");
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    std::thread([this] { serve(); }).detach();
  }

  [[nodiscard]] int port() const { return port_; }

  // Sets what the next connection is answered with.
  void answerNext(const fuzz::WsInput& input) {
    std::lock_guard lock(mu_);
    own_ = input.ownHandshake;
    handshake_ = std::string(input.handshake);
    frames_ = std::string(input.frames);
    served_ = false;
  }
  // Waits until the connection of this input has been answered and has ended on both sides.
  bool waitServed() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return served_; });
  }

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      answer(fd);
      ::close(fd);
      {
        std::lock_guard lock(mu_);
        served_ = true;
      }
      cv_.notify_all();
    }
  }

  void answer(int fd) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < (64u << 10)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
    }
    std::string reply;
    {
      std::lock_guard lock(mu_);
      if (own_) {
        reply = handshake_ + "\r\n\r\n";
      } else {
        reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: " + acceptOf(request) + "\r\n\r\n";
      }
      reply += frames_;
    }
    for (std::size_t sent = 0; sent < reply.size();) {
      const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    // The service's side ends; what the station still sends (its close) is read to its end, so
    // that nothing unread turns the close into a reset that could cut what the station reads.
    ::shutdown(fd, SHUT_WR);
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }

  static std::string acceptOf(const std::string& request) {
    const std::string field = "\r\nsec-websocket-key:";
    std::string lower = request;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t at = lower.find(field);
    fuzz::require(at != std::string::npos, "the upgrade request carries a key");
    at += field.size();
    while (at < request.size() && request[at] == ' ') ++at;
    const std::string key = request.substr(at, request.find("\r\n", at) - at);
    fuzz::bws::detail::sec_ws_accept_type accept;
    fuzz::bws::detail::make_sec_ws_accept(accept, fuzz::view(key));
    return std::string(accept.data(), accept.size());
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool own_ = false;
  std::string handshake_, frames_;
  bool served_ = false;
};

LoopbackService& service() {
  static LoopbackService* s = new LoopbackService();  // its thread runs until the process ends
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Loopback only: no proxy named by the environment may come between the station and the port.
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  fuzz::WsInput input(in);
  LoopbackService& svc = service();
  svc.answerNext(input);
  {
    fuzz::ClientRun run({}, station::realSocketDialer(), base::cat("http://127.0.0.1:", svc.port()),
                        fuzz::Time::real);
    station::Client& client = *run.client;
    auto conn = client.dial(run.ctx(), "/ws/tamsel-station");
    if (!conn.ok()) {
      fuzz::require(!conn.error().text().empty(), "a dial that fails says why");
      if (const auto* refused = conn.error().as<station::HandshakeRefused>()) {
        // Three digits, as the status line wrote them ("043" is 43).
        fuzz::require(refused->status >= 0 && refused->status <= 999 && refused->status != 101,
                      "a refused upgrade carries the status it was refused with");
      }
    } else {
      station::SocketConn& sock = **conn;
      // The session's limit, or a small one that messages reach.
      if (input.limit != (4u << 20)) sock.setReadLimit(input.limit);
      for (int messages = 0; messages < 10000; ++messages) {
        auto text = sock.read(run.clock.now() + std::chrono::seconds(95));
        if (!text.ok()) break;
        fuzz::require(text->size() <= input.limit, "no message is longer than the read limit");
      }
      // 1005 (a close without a code) and 1006 (no close at all) are the station's own words;
      // any other code came in a close frame, which never carries 1015 or a code below 1000.
      const int code = sock.peerCloseCode();
      fuzz::require(code == 0 || (code >= 1000 && code <= 0xffff && code != 1015),
                    "a close code is one a peer may send");
    }
  }
  fuzz::require(svc.waitServed(), "the service's side of the connection ends");
  return 0;
}
