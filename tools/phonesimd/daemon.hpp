#pragma once
// phonesimd: one simulated phone as adb's device daemon over TCP, answering from the same
// description, state and call log as the stand-in adb (tools/phonesim), so that Debian's adb,
// after "adb connect 127.0.0.1:PORT", drives the same phone model.
//
// The daemon watches the description: a phone that is missing or unplugged closes the port (a
// connect is refused, open links drop), a phone whose state changes drops its links so that the
// host meets the new state when it reconnects.
#include <string>

#include "phonesim/core/store.hpp"

namespace phonesimd {

struct Options {
  phonesim::Paths paths;
  std::string serial;  // the phone of the description it serves; empty: the only one
  std::string address = "127.0.0.1";
  int port = 0;  // 0: the system's pick
};

// Serves until the process is killed. Prints "phonesimd: SERIAL on ADDRESS:PORT" on standard
// output once it listens; returns non-zero (after saying why on standard error) when it cannot.
int serve(const Options& options);

}  // namespace phonesimd
