#pragma once
// A TCP connection test: can something be reached at host:port within the limit?
#include <cstdint>
#include <string>

#include "base/clock.hpp"

namespace net {

// Opens a TCP connection to the address and closes it at once. False when it is refused or not
// open within `limit` on `clock`.
bool tcpReachable(const std::string& host, std::uint16_t port, base::Duration limit,
                  base::Clock& clock = base::systemClock());

}  // namespace net
