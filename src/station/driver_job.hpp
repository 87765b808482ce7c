#pragma once
// Binding WinUSB to the service's identities: the result records and the test of a refusal by
// the dealer (the "driver" job itself is Jobs::driver).
#include <string_view>

#include "station/usb.hpp"

namespace station {

// {"identity", "ok", "already", "driver", "message"}: one identity's outcome, as the job reports it
// and as the elevated step writes it.
Json bindResultJson(const BindResult& r);

// Whether a failed binding's message says that the dealer (or Windows on the dealer's behalf)
// declined the step, rather than that it went wrong.
bool bindDeclined(std::string_view message);

}  // namespace station
