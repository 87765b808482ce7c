#pragma once
// Facts the installer asks a phone for through adb. Each call blocks on adb (up to its limit)
// and may run beside others; none keeps state.
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "installer/adb_access.hpp"
#include "installer/device.hpp"

namespace installer {

// Reads the phone's model, manufacturer, device name and Android release with getprop into the
// device, replacing what the device list said. A phone that is not Usable is refused without
// running anything; the first adb failure is returned, leaving the fields read so far filled.
base::Error Describe(const AdbRunner& adb, const base::Ctx& ctx, Device& device);

// The installed version name of the package; empty when it is not installed.
base::Result<std::string> InstalledVersion(const AdbRunner& adb, const base::Ctx& ctx,
                                           std::string_view serial, std::string_view package);

// The phone's packages that are one of ours: names containing "tamselphone", and the package.
base::Result<std::vector<std::string>> installedPackages(const AdbRunner& adb, const base::Ctx& ctx,
                                                         std::string_view serial,
                                                         std::string_view package);

// The phone's own serial number (ro.serialno); empty when adb fails or the phone says "unknown".
std::string phoneSerial(const AdbRunner& adb, const base::Ctx& ctx, std::string_view serial);

}  // namespace installer
