#pragma once
// Reaches into a Client for tests that need a state its public road takes long to build.
#include <cstdint>
#include <functional>
#include <mutex>
#include <system_error>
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
  // Every later job thread fails to start, as when the system has no room for another thread.
  static void failThreadStarts(Client& client) {
    client.startThread_ = [](std::function<void()>) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
    };
  }
  // Puts a result on the queue as a job of the current session would: it is dropped once that
  // sign-in has ended.
  static void queueResult(Client& client, Frame f) {
    std::uint64_t turn;
    {
      std::lock_guard lock(client.mu_);
      turn = client.sessionTurn_;
    }
    client.queueResultOf(turn, std::move(f));
  }
};

}  // namespace station
