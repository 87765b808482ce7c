/*
 * Accepts loopback connections on a background thread, reads one length-prefixed request from each
 * and answers from a queue of scripted replies. A connection moves through a chain of asynchronous
 * steps: accept, readRequest, answer, then closeConn or watchClient, which repeats until the
 * client goes away. Once the thread runs, sockets are touched on it alone, so calls from the test
 * post their socket work there. The queues and lists the test reads directly sit behind a mutex,
 * and one condition variable wakes its waits.
 */
#include "support/fake_adb_server.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace testing_support {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

std::string adbFrame(std::string_view text) {
  char len[16];
  // Pads to four hexadecimal digits but never cuts to four: 26 bytes give "001a", 65536 bytes give
  // "10000".
  std::snprintf(len, sizeof len, "%04zx", text.size());
  return std::string(len) + std::string(text);
}

namespace {
struct Conn {
  explicit Conn(asio::io_context& io) : sock(io) {}
  tcp::socket sock;
  std::array<char, 4> head{};
  std::string request;
  std::array<char, 256> sink{};
  bool open = true;
};
}  // namespace

struct FakeADBServer::Impl : std::enable_shared_from_this<FakeADBServer::Impl> {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;

  std::mutex mu;  // guards the fields below
  std::condition_variable cv;
  std::deque<Reply> replies;
  std::vector<std::string> requests;
  std::vector<std::shared_ptr<Conn>> held;  // connections kept open, newest last
  std::vector<std::weak_ptr<Conn>> all;     // every connection, to close at the end

  void accept() {
    auto conn = std::make_shared<Conn>(io);
    // The handler owns both the state and the connection, so neither can be destroyed while the
    // operation is pending.
    acceptor.async_accept(conn->sock, [self = shared_from_this(), conn](const error_code& ec) {
      if (ec) return;  // the acceptor was closed
      {
        std::lock_guard lock(self->mu);
        self->all.push_back(conn);
      }
      self->readRequest(conn);
      self->accept();
    });
  }

  void readRequest(const std::shared_ptr<Conn>& conn) {
    asio::async_read(conn->sock, asio::buffer(conn->head), [self = shared_from_this(), conn](const error_code& ec, std::size_t) {
      if (ec) return;
      // The four bytes have no terminator, so they are copied into a string before parsing. "001a"
      // gives 26; a header that starts with no hexadecimal digit gives 0 and so an empty request.
      unsigned long len = std::strtoul(std::string(conn->head.data(), 4).c_str(), nullptr, 16);
      conn->request.resize(len);
      asio::async_read(conn->sock, asio::buffer(conn->request), [self, conn](const error_code& ec2, std::size_t) {
        if (ec2) return;
        self->answer(conn);
      });
    });
  }

  void answer(const std::shared_ptr<Conn>& conn) {
    Reply reply{"", true};
    {
      std::lock_guard lock(mu);
      requests.push_back(conn->request);
      if (!replies.empty()) {
        reply = std::move(replies.front());
        replies.pop_front();
      }
      // Recorded and held under the same lock, so a test woken by the request count already finds
      // this connection for push() or hangUp().
      if (!reply.close) held.push_back(conn);
    }
    cv.notify_all();
    // The asio buffer only points at the bytes, so the handler shares ownership of them until the
    // write ends.
    auto bytes = std::make_shared<std::string>(std::move(reply.bytes));
    asio::async_write(conn->sock, asio::buffer(*bytes), [self = shared_from_this(), conn, bytes, close = reply.close](const error_code&, std::size_t) {
      if (close) {
        self->closeConn(conn);
      } else {
        self->watchClient(conn);
      }
    });
  }

  // Reads and drops whatever the client sends, to notice when it goes away.
  void watchClient(const std::shared_ptr<Conn>& conn) {
    conn->sock.async_read_some(asio::buffer(conn->sink), [self = shared_from_this(), conn](const error_code& ec, std::size_t) {
      if (ec) {
        self->closeConn(conn);
        return;
      }
      self->watchClient(conn);
    });
  }

  void closeConn(const std::shared_ptr<Conn>& conn) {
    // Can run twice for one connection: after hangUp() the closed socket fails the read pending in
    // watchClient, whose handler calls this again. The second pass ignores the socket errors and
    // finds nothing to erase.
    error_code ignored;
    conn->sock.shutdown(tcp::socket::shutdown_both, ignored);
    conn->sock.close(ignored);
    {
      std::lock_guard lock(mu);
      conn->open = false;
      std::erase(held, conn);
    }
    cv.notify_all();
  }

  // Newest by the order in which requests were answered, not accepted; null when no connection is
  // held.
  std::shared_ptr<Conn> newest() {
    std::lock_guard lock(mu);
    return held.empty() ? nullptr : held.back();
  }
};

FakeADBServer::FakeADBServer() : impl_(std::make_shared<Impl>()) {
  // Port 0 lets the system pick a free port, which is read back after the bind.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Must come before the thread starts: run() returns at once when the io_context has no work.
  impl_->accept();
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

FakeADBServer::~FakeADBServer() {
  // Closing the acceptor and every socket fails each pending operation; once their handlers have
  // run (and dropped their hold on this state) the io_context runs out of work and its thread ends.
  asio::post(impl_->io, [impl = impl_] {
    error_code ignored;
    impl->acceptor.close(ignored);
    std::vector<std::weak_ptr<Conn>> all;
    {
      std::lock_guard lock(impl->mu);
      // Copied because closeConn locks the same non-recursive mutex and would deadlock if it were
      // held during the loop.
      all = impl->all;
    }
    for (auto& weak : all) {
      if (auto c = weak.lock()) impl->closeConn(c);
    }
  });
  impl_->thread.join();
}

std::string FakeADBServer::addr() const { return "127.0.0.1:" + std::to_string(port()); }

std::uint16_t FakeADBServer::port() const { return impl_->port; }

void FakeADBServer::script(std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mu);
  for (auto& r : replies) impl_->replies.push_back(std::move(r));
}

void FakeADBServer::push(std::string bytes) {
  asio::post(impl_->io, [impl = impl_, bytes = std::make_shared<std::string>(std::move(bytes))] {
    // Chosen when the posted task runs, not when push() is called; with no connection held the
    // bytes are dropped.
    auto conn = impl->newest();
    if (!conn) return;
    asio::async_write(conn->sock, asio::buffer(*bytes), [conn, bytes](const error_code&, std::size_t) {});
  });
}

void FakeADBServer::hangUp() {
  asio::post(impl_->io, [impl = impl_] {
    if (auto conn = impl->newest()) impl->closeConn(conn);
  });
}

std::vector<std::string> FakeADBServer::waitForRequests(std::size_t n) {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait_for(lock, std::chrono::seconds(10), [&] { return impl_->requests.size() >= n; });
  return impl_->requests;
}

bool FakeADBServer::waitForClientsGone() {
  std::unique_lock lock(impl_->mu);
  // Also true at once when nothing has been held yet, so a test should first wait for the request
  // it expects.
  return impl_->cv.wait_for(lock, std::chrono::seconds(10), [&] { return impl_->held.empty(); });
}

}  // namespace testing_support
