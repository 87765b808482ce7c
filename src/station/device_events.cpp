/*
 * Hands one listener's stop function from owner to owner and calls it at the end, emptying stop_
 * under the mutex so that only one caller gets it.
 */
#include "station/device_events.hpp"

namespace station {

DeviceEventsStarter startDeviceEvents = [](DeviceEventHandler handler, DeviceEventFailure failed) {
  return platform::listenDeviceEvents(std::move(handler), std::move(failed));
};

DeviceEvents::DeviceEvents(DeviceEvents&& other) noexcept {
  std::lock_guard lock(other.mu_);
  stop_ = std::move(other.stop_);
  other.stop_ = nullptr;
}

DeviceEvents& DeviceEvents::operator=(DeviceEvents&& other) noexcept {
  if (this != &other) {
    stop();
    std::function<void()> taken;
    {
      std::lock_guard lock(other.mu_);
      taken = std::move(other.stop_);
      other.stop_ = nullptr;
    }
    std::lock_guard lock(mu_);
    stop_ = std::move(taken);
  }
  return *this;
}

void DeviceEvents::stop() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mu_);
    fn.swap(stop_);
  }
  // Called after mu_ is released, so a handler that calls stop() meanwhile finds nothing left and
  // returns instead of deadlocking.
  if (fn) fn();
}

}  // namespace station
