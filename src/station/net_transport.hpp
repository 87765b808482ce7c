#pragma once
// The client's network seam joined to the net library: real HTTP over TLS and real WebSockets.
#include <memory>

#include "base/clock.hpp"
#include "station/transport.hpp"

namespace station {

// The shared HTTP client: 600 s per request, the host's root store, proxies from the environment.
std::shared_ptr<HttpTransport> realHttpTransport(base::Clock& clock = base::systemClock());
std::shared_ptr<SocketDialer> realSocketDialer(base::Clock& clock = base::systemClock());

}  // namespace station
