#pragma once
// This system's USB services behind the neutral `Platform`: presence from a fresh read of the
// device tree, bulk pipes (WinUSB on Windows, libusb on Linux) and driver binding. Start-up makes
// one and hands it to the job runner; a job runner without one makes no USB readings.
#include <memory>

#include "station/usb.hpp"

namespace station {

std::unique_ptr<Platform> systemPlatform();

}  // namespace station
