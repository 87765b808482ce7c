#include "net/probe.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <atomic>

namespace net {

bool tcpReachable(const std::string& host, std::uint16_t port, base::Duration limit, base::Clock& clock) {
  namespace asio = boost::asio;
  asio::io_context io;
  boost::system::error_code ec = asio::error::would_block;
  boost::system::error_code parsed;
  auto address = asio::ip::make_address(host, parsed);
  if (parsed) return false;
  asio::ip::tcp::socket socket(io);
  socket.async_connect({address, port}, [&](const boost::system::error_code& e) { ec = e; });
  // The clock's timer closes the socket from its own thread; the close is posted into the
  // io_context so the socket is only touched by the thread that runs it.
  base::Timer timer = clock.afterFunc(limit, [&] { asio::post(io, [&] { socket.close(); }); });
  io.run();
  timer.stop();
  return !ec;
}

}  // namespace net
