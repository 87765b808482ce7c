#pragma once
// One reading of the phone watch: what USB and adb show right now, and the questions the screen
// decision asks of it. A value: every holder has its own copy, and nothing in it is shared.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "installer/device.hpp"
#include "station/usb.hpp"

namespace station {

struct Readings {
  // Set by the watch.
  std::vector<IdentityState> USB;       // presence of each of WatchedIdentities(), in that order
  bool USBKnown = false;                // at least one USB reading succeeded
  std::vector<installer::Device> ADB;   // the last list of adb's tracking stream
  bool ADBKnown = false;                // a tracking stream is delivering lists
  bool OtherADB = false;                // another adb server on port 5038 lists a phone
  // Filled in by the live view on its own copy; zero in what the watch delivers.
  bool Unlisted = false;      // debugging on for 15 s while adb lists nothing
  bool CableTrouble = false;  // three drops within a minute, or unlisted after a look-again
  std::map<std::string, bool> SealedSerials;        // serials the service reported as set up
  std::map<std::string, std::string> SealedModels;  // their models, when the service gave one
  bool Person = false;                              // signed in to a person's account

  // The first present entry of USB with these IDs, or null. Points into this reading.
  [[nodiscard]] const IdentityState* usb(std::uint16_t vid, std::uint16_t pid) const;

  // What mode() found: the present entry (null: nothing) and the model of its table row.
  struct ModeHit {
    const IdentityState* state = nullptr;
    std::string_view model;
    explicit operator bool() const { return state != nullptr; }
  };
  // The first row of the watched-identities table of that mode whose IDs are present.
  [[nodiscard]] ModeHit mode(Mode m) const;
  // Some row of a known phone model is present.
  [[nodiscard]] bool phoneOnUSB() const;
  // The service reported this (non-empty) serial as already set up.
  [[nodiscard]] bool sealed(const std::string& serial) const;
  // A person's station sees an Android phone that the table does not know.
  [[nodiscard]] bool unknownPhone() const;

  bool operator==(const Readings&) const = default;
};

// The phone shows itself in a mode in which adb should list it, yet the station's adb lists
// nothing: worth asking whether another adb server holds it.
bool needsOtherCheck(const Readings& r);

// The model adb reports for the first listed device with this serial (its device name when the
// model is blank), trimmed; empty for an empty serial or when adb lists no such device.
std::string adbModel(const Readings& r, const std::string& serial);

// The trail line of a reading: "seen usb[...] adb[...] other=...".
std::string describeReadings(const Readings& r);

}  // namespace station
