#pragma once
// One phone as adb lists it, and the parser of adb's device lists.
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// Passed by value. ParseDevices fills Serial, State and, from a long listing, Model and
// DeviceName; Describe (phone_facts.hpp) reads all four detail fields from the phone itself.
struct Device {
  std::string Serial;        // adb's serial for the connection
  std::string State;         // adb's word: "device", "unauthorized", "offline", "recovery", ...
  std::string Model;         // model name
  std::string Manufacturer;  // manufacturer
  std::string DeviceName;    // device (board) name
  std::string AndroidRel;    // Android release, for example "9"

  // adb can talk to the phone.
  [[nodiscard]] bool Usable() const { return State == "device"; }
  // The phone waits for the dealer to allow USB debugging from this computer.
  [[nodiscard]] bool NeedsTrust() const { return State == "unauthorized"; }

  bool operator==(const Device&) const = default;
};

// Reads the output of "adb devices -l" and the lists of adb's device-tracking stream. Lines of
// adb's own chatter (the "List of devices" heading, "* daemon ..." and "adb server ..." notices,
// blank lines) and emulators are skipped; the devices keep the order of the lines. Never fails:
// a line it cannot read is left out.
std::vector<Device> ParseDevices(std::string_view text);

}  // namespace installer
