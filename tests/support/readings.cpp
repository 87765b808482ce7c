/*
 * Turns short lists of USB identities and adb devices into complete station readings. seen() puts
 * the states from watchedStates() beside the given devices and marks both sources as known.
 */
#include "support/readings.hpp"

namespace testing_support {

std::vector<station::IdentityState> watchedStates(const std::vector<USBID>& present, bool unknownPhone) {
  std::vector<station::IdentityState> states;
  for (const station::Identity& id : station::WatchedIdentities()) {
    station::IdentityState st;
    static_cast<station::Identity&>(st) = id;
    if (id.Purpose == "unknown_phone") {
      st.Present = unknownPhone;
    } else {
      // Ids outside the watched table match nothing and are dropped; when two entries share vid
      // and pid, the later one's driver and serial stay.
      for (const USBID& p : present) {
        if (p.vid == id.VID && p.pid == id.PID) {
          st.Present = true;
          st.Driver = p.driver;
          st.Serial = p.serial;
        }
      }
    }
    states.push_back(std::move(st));
  }
  return states;
}

installer::Device adbDevice(std::string serial, std::string model) {
  installer::Device d;
  d.Serial = std::move(serial);
  d.State = "device";
  d.Model = std::move(model);
  return d;
}

station::Readings seen(const std::vector<USBID>& present, std::vector<installer::Device> adb) {
  station::Readings r;
  r.USB = watchedStates(present);
  r.USBKnown = true;
  r.ADB = std::move(adb);
  r.ADBKnown = true;
  return r;
}

}  // namespace testing_support
