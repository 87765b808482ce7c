#pragma once
// The service's answer that starts a pairing: the code the person types or sees, the code the
// station polls with, the approval page, and how often and how long to poll.
#include <chrono>
#include <string>

#include "base/error.hpp"
#include "station/records.hpp"

namespace station {

struct PairStart {
  std::string UserCode;
  std::string DeviceCode;
  std::string Page;  // verification_uri_complete
  // Whole seconds within 0..7 days, so that no value can overflow the clock's arithmetic; a
  // missing or negative value reads as 0.
  std::chrono::seconds Interval{0};
  std::chrono::seconds ExpiresIn{0};
};

// Missing keys (or null) read as empty or 0. A key of another type, or a number that is not a
// whole number a 64-bit integer holds (1e400, 2^64, 0.5), fails the decode, as the service's own
// decoder would refuse it.
base::Result<PairStart> decodePairStart(const Json& answer);
// What decodePairStart reads, or an empty start (no codes, no times) when it refuses.
PairStart readPairStart(const Json& answer);

}  // namespace station
