#pragma once
// The service's answer that starts a pairing: the code the person types or sees, the code the
// station polls with, the approval page, and how often and how long to poll.
#include <chrono>
#include <string>

#include "station/records.hpp"

namespace station {

struct PairStart {
  std::string UserCode;
  std::string DeviceCode;
  std::string Page;  // verification_uri_complete
  // Whole seconds within 0..7 days, so that a wild value cannot overflow the clock's arithmetic;
  // a missing, negative or non-numeric value reads as 0.
  std::chrono::seconds Interval{0};
  std::chrono::seconds ExpiresIn{0};
};

// Reads what it can: keys of another type read as missing. Never fails.
PairStart readPairStart(const Json& answer);

}  // namespace station
