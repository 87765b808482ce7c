#pragma once
// The device-event listener: hears USB devices arrive, leave or change, and calls a handler.
// The phone watch re-reads the whole device list after a quiet moment; an event says only that
// something changed.
#include <functional>
#include <mutex>

#include "base/error.hpp"

namespace station {

// Owns a running listener. stop() (or destruction) ends it and waits for its thread, so the handler
// is never called after stop() returns. The first stop acts, later ones do nothing. Calling stop()
// from inside the handler ends the listener without waiting for it.
class DeviceEvents {
 public:
  DeviceEvents() = default;
  explicit DeviceEvents(std::function<void()> stop) : stop_(std::move(stop)) {}
  DeviceEvents(DeviceEvents&& other) noexcept;
  DeviceEvents& operator=(DeviceEvents&& other) noexcept;
  DeviceEvents(const DeviceEvents&) = delete;
  DeviceEvents& operator=(const DeviceEvents&) = delete;
  ~DeviceEvents() { stop(); }

  void stop();

 private:
  std::mutex mu_;
  std::function<void()> stop_;
};

using DeviceEventHandler = std::function<void()>;
// Called at most once, on the listener's thread, when a running listener ends by itself (its
// system source failed). No events follow; whoever started it starts a new one. Never called
// for an end asked for by stop().
using DeviceEventFailure = std::function<void(const base::Error& why)>;
using DeviceEventsStarter =
    std::function<base::Result<DeviceEvents>(DeviceEventHandler handler, DeviceEventFailure failed)>;

// How the phone watch starts the listener: the system's listener, replaceable in tests. The
// handlers run on the listener's own thread and must return quickly.
extern DeviceEventsStarter startDeviceEvents;

namespace platform {
// The system's listener. Fails with the system's error when it cannot start.
base::Result<DeviceEvents> listenDeviceEvents(DeviceEventHandler handler, DeviceEventFailure failed = {});
}  // namespace platform

}  // namespace station
