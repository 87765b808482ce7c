#pragma once
// The Linux device-event listener over libudev's monitor.
#include "station/device_events.hpp"

namespace linuxplat {

// Listens for events of one kernel subsystem ("usb" for the station; tests pick one whose events
// they can cause). Events come from udev once it has handled them when udev runs, else straight
// from the kernel.
// `failed` hears of a monitor that stopped by itself (see station::DeviceEventFailure).
base::Result<station::DeviceEvents> listenUevents(station::DeviceEventHandler handler, const char* subsystem,
                                                  station::DeviceEventFailure failed = {});

}  // namespace linuxplat
