#pragma once
// The five checks of a phone after an install, which together say whether the phone will keep
// itself up to date, and the plain-text summary of an install that goes into the job's result.
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "installer/adb_access.hpp"
#include "installer/device.hpp"
#include "installer/service_records.hpp"

namespace installer {

// What one install run produced: made by the install flow, read by the install job.
struct InstallOutcome {
  installer::Device Device;                     // the phone as the job found it
  std::optional<installer::Artifact> Artifact;  // the service's answer, once known
  Results Checks;                               // empty until the checks ran
  bool Installed = false;                       // the install stage finished
  std::string InstalledVer;                     // the phone app's version read after the checks
  std::string Detail;                           // the phone's own words when it refused an install
  std::string Level;                            // the level the dealer chose, or empty
};

// Runs "release_signed", "device_owner", "lane_manifest", "install_appop" and "version_floor" in
// that order through adb (blocking, up to 30 s per command). Never fails as a whole: a check that
// cannot ask the phone fails with adb's error text. The owner package may be empty (the app
// itself is then the expected device owner); the lane is accepted and not used.
Results RunChecks(const base::Ctx& ctx, const AdbRunner& adb, std::string_view serial, std::string_view appPackage,
                  std::string_view minVersion, bool lanePublishesUpdates, std::string_view lane,
                  std::string_view label, std::string_view ownerPackage);

// The outcome as the dealer and the service read it:
//   E4610 (ABC123) — Kyocera DuraXV 3.1.0
//
//     OK Signed by Tamsel Vaze
//          signed by Tamsel Vaze (8d0c3a2f)
//     ?  Tamsel Vaze owns this phone — not checked
//   ...
//   2 of 5 checked, 1 passed.
std::string Summary(const InstallOutcome& outcome);

// The phone's name for the dealer: the model, else the device name, else the serial; followed by
// " (<serial>)" unless the serial is empty or already part of the name.
std::string displayName(std::string_view serial, std::string_view state, std::string_view model,
                        std::string_view manufacturer, std::string_view deviceName, std::string_view androidRelease);

}  // namespace installer
