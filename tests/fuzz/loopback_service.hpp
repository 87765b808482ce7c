#pragma once
// A service on a loopback port of this process (127.0.0.1, a free port the system picks, so that
// nothing else on the machine is disturbed) that answers every connection with the current
// input's bytes: as they are, or, for a WebSocket upgrade, a correct 101 with the request key's
// accept value followed by the input's frames. After answering it ends its side and reads what
// the station still sends to its end, so that nothing unread turns the close into a reset that
// could cut what the station reads. Each connection has a thread of its own, so a client that
// keeps one connection pooled while it opens another is answered all the same. Lives as long as
// the process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <boost/beast/websocket/detail/hybi13.hpp>

#include "fuzz/fuzz_support.hpp"

namespace fuzz {

class LoopbackService {
 public:
  static LoopbackService& get() {
    static LoopbackService* s = new LoopbackService();  // its threads run until the process ends
    return *s;
  }

  [[nodiscard]] int port() const { return port_; }

  // What the connections of the next input are answered with: `upgrade` answers with a 101 and
  // then `bytes` unless `own` (the input's own answer, `head` with its blank line, then `bytes`).
  void answerNext(bool upgrade, bool own, std::string head, std::string bytes) {
    std::lock_guard lock(mu_);
    upgrade_ = upgrade;
    own_ = own;
    head_ = std::move(head);
    bytes_ = std::move(bytes);
  }
  // Waits until every connection opened so far has been answered and has ended on both sides.
  bool waitServed() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return open_ == 0; });
  }

 private:
  LoopbackService() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    require(listener_ >= 0, "a loopback socket opens");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    require(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "the loopback port binds");
    require(::listen(listener_, 16) == 0, "the loopback port listens");
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    std::thread([this] { accept(); }).detach();
  }

  void accept() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      {
        std::lock_guard lock(mu_);
        ++open_;
      }
      std::thread([this, fd] {
        answer(fd);
        ::close(fd);
        {
          std::lock_guard lock(mu_);
          --open_;
        }
        cv_.notify_all();
      }).detach();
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
      if (upgrade_ && !own_) {
        reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: " + acceptOf(request) + "\r\n\r\n";
      } else if (upgrade_) {
        reply = head_ + "\r\n\r\n";
      }
      reply += bytes_;
    }
    for (std::size_t sent = 0; sent < reply.size();) {
      const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }

  static std::string acceptOf(const std::string& request) {
    const std::string field = "\r\nsec-websocket-key:";
    std::string lower = request;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t at = lower.find(field);
    require(at != std::string::npos, "the upgrade request carries a key");
    at += field.size();
    while (at < request.size() && request[at] == ' ') ++at;
    const std::string key = request.substr(at, request.find("\r\n", at) - at);
    boost::beast::websocket::detail::sec_ws_accept_type accept;
    boost::beast::websocket::detail::make_sec_ws_accept(accept, boost::beast::string_view(key.data(), key.size()));
    return std::string(accept.data(), accept.size());
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  int open_ = 0;
  bool upgrade_ = false, own_ = false;
  std::string head_, bytes_;
};

}  // namespace fuzz
