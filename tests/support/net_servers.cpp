/*
 * Starts loopback HTTP servers and builds client options that trust the test CA, with the clock
 * passed through to both.
 */
#include "support/net_servers.hpp"

#include <gtest/gtest.h>

namespace testing_support {

std::unique_ptr<net::HttpServer> startServer(net::ServerHandler handler, const PemPair* cert, base::Clock* clock) {
  net::ServerOptions opt;
  if (cert) {
    opt.certChainPem = cert->certPem;
    opt.keyPem = cert->keyPem;
  }
  opt.clock = clock;
  auto server = net::HttpServer::start(std::move(opt), std::move(handler));
  // The error text is evaluated only when the check fails.
  EXPECT_TRUE(server.ok()) << server.error().text();
  // EXPECT_TRUE lets the test run on, so callers can receive null.
  return server.ok() ? std::move(server.value()) : nullptr;
}

net::HttpOptions testHttpOptions(base::Clock* clock) {
  net::HttpOptions opt;
  opt.clock = clock;
  opt.tls.rootsPem = testPki().caPem();
  opt.proxy = nullptr;
  return opt;
}

net::WsDialOptions testWsOptions(base::Clock* clock) {
  net::WsDialOptions opt;
  opt.clock = clock;
  opt.tls.rootsPem = testPki().caPem();
  opt.proxy = nullptr;
  return opt;
}

std::uint16_t closedPort() {
  auto server = net::HttpServer::start({}, [](net::ServerExchange&) {});
  if (!server) return 1;
  // Read while the server still runs; stopping it then frees the port.
  std::uint16_t port = (*server)->port();
  (*server)->stop();
  return port;
}

}  // namespace testing_support
