#pragma once
// The Linux reading of the USB device tree, from sysfs.
#include <filesystem>
#include <vector>

#include "base/error.hpp"
#include "station/usb.hpp"

namespace linuxplat {

// The usual place of the tree: one entry per device ("1-4") and per interface ("1-4:1.0").
inline const char* const sysfsUSBDevices = "/sys/bus/usb/devices";
// The driver name of an interface ready for raw bulk transfers: a device file this process may
// open, no kernel driver on the interface. The neutral code knows that state by the name of the
// Windows driver that gives it.
inline constexpr const char* kRawDriver = "WinUSB";
// Where udev puts the device files, /dev/bus/usb/<bus>/<device>.
inline const char* const devUSB = "/dev/bus/usb";

// The device nodes under `root` (a folder laid out like /sys/bus/usb/devices), described the way
// Windows lists them: a whole-device node per device, plus one node per interface for a composite
// device; instance IDs USB\VID_xxxx&PID_xxxx[&MI_xx]\<serial, or a made-up segment with "&">;
// the bound driver as the service; interface classes as compatible IDs. A missing `root` means a
// computer without USB: an empty list. An interface without a kernel driver whose device file under
// `devRoot` this process may open for reading and writing is reported with the driver
// kRawDriver: ready for raw bulk transfers, as WinUSB makes it on Windows.
base::Result<std::vector<station::usbNode>> presentUSBAt(const std::filesystem::path& root,
                                                         const std::filesystem::path& devRoot = devUSB);

}  // namespace linuxplat
