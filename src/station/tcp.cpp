// Boost.Asio stays in this file. Each connection runs its own small io_context on the thread that
// reads or writes, so a blocked call sleeps in the system's wait (epoll, I/O completion port) and
// a close posted from another thread wakes it.
#include "station/tcp.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "base/text.hpp"

namespace station {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

struct TcpConn::Impl {
  asio::io_context io{1};
  tcp::socket sock{io};
  std::optional<tcp::resolver> resolver;
  std::atomic<bool> closed{false};

  void close() {
    if (closed.exchange(true)) return;
    // Only the io_context's thread touches the socket; the close runs there, at once if that
    // thread is waiting, or before its next operation otherwise.
    asio::post(io, [this] {
      error_code ignored;
      if (resolver) resolver->cancel();
      sock.shutdown(tcp::socket::shutdown_both, ignored);
      sock.close(ignored);
    });
  }

  // Runs the posted close, if any, and the one operation just started, until it completes.
  void run() {
    io.restart();
    io.run();
  }

  // After our own close, whatever the socket says is the close: a read that the shutdown woke may
  // end as the peer's EOF (wine reports it so when the machine is busy), not as an aborted one.
  base::Error error(const error_code& ec) const {
    if (closed.load()) return base::Error(errClosed);
    if (ec == asio::error::eof) return base::Error(errEOF);
    return base::Error(ec.message());
  }
};

base::Error readFull(Reader& r, std::span<char> buf, std::size_t* got) {
  std::size_t have = 0;
  base::Error err;
  while (have < buf.size()) {
    auto n = r.read(buf.subspan(have));
    if (!n.ok()) {
      err = n.error();
      break;
    }
    have += *n;
  }
  if (got) *got = have;
  if (err.is(errEOF) && have > 0) return base::Error(errUnexpectedEOF);
  return err;
}

base::Result<std::shared_ptr<TcpConn>> TcpConn::dial(const base::Ctx& ctx, std::string_view addr) {
  auto fail = [&](const base::Error& why) { return base::Error::wrap(base::cat("dial tcp ", addr), why); };
  std::size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return fail(base::Error("missing port in address"));
  std::string host(addr.substr(0, colon));
  std::string port(addr.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (port.empty()) return fail(base::Error("missing port in address"));

  auto impl = std::make_shared<Impl>();
  base::DoneRegistration reg = ctx->onDone([impl] { impl->close(); });
  if (ctx->done()) return fail(ctx->err());

  error_code ec;
  std::vector<tcp::endpoint> endpoints;
  asio::ip::address literal = asio::ip::make_address(host, ec);
  if (!ec) {
    unsigned long number = 0;
    for (char c : port) {
      if (c < '0' || c > '9' || (number = number * 10 + static_cast<unsigned long>(c - '0')) > 65535) {
        return fail(base::Error(base::cat("unknown port ", base::quote(port))));
      }
    }
    endpoints.emplace_back(literal, static_cast<unsigned short>(number));
  } else {
    // A name: the resolver asks the system on a helper thread of its own.
    impl->resolver.emplace(impl->io);
    impl->resolver->async_resolve(host, port, [&](const error_code& e, const tcp::resolver::results_type& r) {
      ec = e;
      for (const auto& entry : r) endpoints.push_back(entry.endpoint());
    });
    impl->run();
    if (ctx->done()) return fail(ctx->err());
    if (ec) return fail(impl->error(ec));
  }

  asio::async_connect(impl->sock, endpoints, [&](const error_code& e, const tcp::endpoint&) { ec = e; });
  impl->run();
  if (ctx->done()) return fail(ctx->err());  // the time limit or the caller ended it first
  if (ec) return fail(impl->error(ec));
  impl->sock.set_option(tcp::no_delay(true), ec);
  return std::shared_ptr<TcpConn>(new TcpConn(impl));
}

TcpConn::~TcpConn() = default;

base::Result<std::size_t> TcpConn::read(std::span<char> buf) {
  if (impl_->closed.load()) return base::Error(errClosed);
  error_code ec;
  std::size_t n = 0;
  impl_->sock.async_read_some(asio::buffer(buf.data(), buf.size()), [&](const error_code& e, std::size_t got) {
    ec = e;
    n = got;
  });
  impl_->run();
  if (n > 0) return n;
  return impl_->error(ec ? ec : asio::error::eof);
}

base::Error TcpConn::writeAll(std::string_view data) {
  if (impl_->closed.load()) return base::Error(errClosed);
  error_code ec;
  asio::async_write(impl_->sock, asio::buffer(data.data(), data.size()), [&](const error_code& e, std::size_t) { ec = e; });
  impl_->run();
  if (ec) return impl_->error(ec);
  return {};
}

void TcpConn::close() { impl_->close(); }

}  // namespace station
