#pragma once
// Reaches into a Client for tests that need a state its public road takes long to build.
#include <mutex>
#include <utility>

#include "station/client.hpp"

namespace station {

class ClientTestPeer {
 public:
  // The sign-in the loop would hold after loading or pairing.
  static void signIn(Client& client, Credentials creds) {
    std::lock_guard lock(client.mu_);
    client.creds_ = std::move(creds);
  }
};

}  // namespace station
