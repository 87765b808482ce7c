#pragma once
// The Linux reading of the USB device tree, from sysfs.
#include <filesystem>
#include <vector>

#include "base/error.hpp"
#include "station/usb.hpp"

namespace linuxplat {

// The usual place of the tree: one entry per device ("1-4") and per interface ("1-4:1.0").
inline const char* const sysfsUSBDevices = "/sys/bus/usb/devices";

// The device nodes under `root` (a folder laid out like /sys/bus/usb/devices), described the way
// Windows lists them: a whole-device node per device, plus one node per interface for a composite
// device; instance IDs USB\VID_xxxx&PID_xxxx[&MI_xx]\<serial, or a made-up segment with "&">;
// the bound driver as the service; interface classes as compatible IDs. A missing `root` means a
// computer without USB: an empty list.
base::Result<std::vector<station::usbNode>> presentUSBAt(const std::filesystem::path& root);

}  // namespace linuxplat
