#pragma once
// The screen-state decision: which one of the 28 screens the window shows, with the details the
// painter needs. Everything here is a pure function of a copied reading and job: no clock, no
// lock, no memory between calls. Timing rules (stalled installs, unlisted phones, phones that
// left) are worked out by the live view and arrive as plain fields. Thread-safe.
#include <string>
#include <vector>

#include "installer/device.hpp"
#include "station/screen/live_view.hpp"
#include "station/screen/readings.hpp"
#include "station/screen/state.hpp"

namespace station {

// The screen for this reading and followed job. `r` is complete: the live view has already set
// Unlisted, CableTrouble, SealedSerials, SealedModels and Person on its copy.
State Decide(const Readings& r, const JobView& job);

// The decision from the phone alone, for when the job does not decide. `adb` is the adb list
// that counts (empty while adb is not known).
State live(const std::vector<installer::Device>& adb, bool logoOnUSB, bool logoWinUSB, const Readings& r,
           const JobView& job);

// The phone started as a normal phone: adb lists something, or USB shows it with debugging off,
// debugging on or in update mode.
bool normalBoot(const std::vector<installer::Device>& adb, const Readings& r);

// The followed job's phone model: what adb lists for the job's serial, else the job's own Model.
std::string modelOf(const Readings& r, const JobView& job);

}  // namespace station
