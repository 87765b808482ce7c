#pragma once
// Readings as the phone watch would deliver them, for tests of everything that reads them.
#include <cstdint>
#include <string>
#include <vector>

#include "installer/device.hpp"
#include "station/screen/readings.hpp"
#include "station/usb.hpp"

namespace testing_support {

// USB identities of the watched table, by name.
struct USBID {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::string driver;
  std::string serial;
};
inline const USBID kyoceraDebugOff{0x0482, 0x0a9a, "usbccgp", ""};
inline const USBID kyoceraDebugOn{0x0482, 0x0a9b, "usbccgp", ""};
inline const USBID kyoceraUpdate{0x0482, 0x0a8f, "", ""};
inline const USBID kyoceraLogo{0x0482, 0x0aa4, "WinUSB", ""};
inline const USBID lgDebugOn{0x1004, 0x6349, "usbccgp", ""};
inline const USBID lgChargeDebugOn{0x1004, 0x61f9, "usbccgp", ""};
inline const USBID serviceScreen{0x18d1, 0xd00d, "", ""};

// Presence of station::WatchedIdentities() with these identities present (and the unknown-phone
// identity when asked), the way Platform::Presence answers.
std::vector<station::IdentityState> watchedStates(const std::vector<USBID>& present, bool unknownPhone = false);

// A phone as adb lists it when it is ready for commands.
installer::Device adbDevice(std::string serial, std::string model = "");

// A reading with USB known (these present) and adb known (these devices).
station::Readings seen(const std::vector<USBID>& present, std::vector<installer::Device> adb = {});

}  // namespace testing_support
