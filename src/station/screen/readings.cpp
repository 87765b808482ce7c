#include "station/screen/readings.hpp"

#include <algorithm>
#include <cstdio>

#include "base/text.hpp"

namespace station {

const IdentityState* Readings::usb(std::uint16_t vid, std::uint16_t pid) const {
  for (const IdentityState& s : USB) {
    if (s.Present && s.VID == vid && s.PID == pid) return &s;
  }
  return nullptr;
}

Readings::ModeHit Readings::mode(Mode m) const {
  for (const WatchedRow& row : watchedUSB) {
    if (row.mode != m) continue;
    if (const IdentityState* s = usb(row.id.VID, row.id.PID)) return {s, row.Model};
  }
  return {};
}

bool Readings::phoneOnUSB() const {
  return std::any_of(watchedUSB.begin(), watchedUSB.end(),
                     [&](const WatchedRow& row) { return !row.Model.empty() && usb(row.id.VID, row.id.PID); });
}

bool Readings::sealed(const std::string& serial) const {
  if (serial.empty()) return false;
  auto it = SealedSerials.find(serial);
  return it != SealedSerials.end() && it->second;
}

bool Readings::unknownPhone() const {
  return Person && std::any_of(USB.begin(), USB.end(),
                               [](const IdentityState& s) { return s.Present && s.Purpose == "unknown_phone"; });
}

bool needsOtherCheck(const Readings& r) {
  return r.ADBKnown && r.ADB.empty() && (r.mode(Mode::debuggingOn) || r.mode(Mode::updateMode));
}

std::string adbModel(const Readings& r, const std::string& serial) {
  if (serial.empty()) return {};
  for (const installer::Device& d : r.ADB) {
    if (d.Serial != serial) continue;
    std::string model = base::trimSpace(d.Model);
    return model.empty() ? base::trimSpace(d.DeviceName) : model;
  }
  return {};
}

std::string describeReadings(const Readings& r) {
  std::string usb = "?";
  if (r.USBKnown) {
    std::vector<std::string> seen;
    for (const IdentityState& s : r.USB) {
      if (!s.Present) continue;
      if (s.Purpose == "unknown_phone") {
        seen.emplace_back("unknown-phone");
        continue;
      }
      char ids[16];
      std::snprintf(ids, sizeof ids, "%04x:%04x", static_cast<unsigned>(s.VID), static_cast<unsigned>(s.PID));
      seen.push_back(base::cat(ids, "(", s.Driver, ")"));
    }
    usb = base::join(seen, " ");
  }
  std::string adb = "?";
  if (r.ADBKnown) {
    std::vector<std::string> devices;
    for (const installer::Device& d : r.ADB) devices.push_back(d.Serial + " " + d.State);
    adb = base::join(devices, ", ");
  }
  return base::cat("seen usb[", usb, "] adb[", adb, "] other=", base::boolText(r.OtherADB));
}

}  // namespace station
