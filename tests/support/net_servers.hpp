#pragma once
// Loopback servers and client settings for network tests: servers listen on 127.0.0.1 at a free
// port, plain or with a certificate of the test CA; clients trust only that CA and use no proxy.
#include <cstdint>
#include <memory>

#include "base/clock.hpp"
#include "net/http.hpp"
#include "net/server.hpp"
#include "net/websocket.hpp"
#include "support/test_pki.hpp"

namespace testing_support {

// Starts a server (TLS when cert is given); a failure to start fails the calling test.
std::unique_ptr<net::HttpServer> startServer(net::ServerHandler handler, const PemPair* cert = nullptr,
                                             base::Clock* clock = &base::systemClock());
net::HttpOptions testHttpOptions(base::Clock* clock = &base::systemClock());
net::WsDialOptions testWsOptions(base::Clock* clock = &base::systemClock());
// A port on 127.0.0.1 where nothing listens (it did a moment ago).
std::uint16_t closedPort();

}  // namespace testing_support
