#pragma once
// The install flow: what sets the phone software up on one phone that adb can talk to.
//
//   installer::InstallOutcome outcome;
//   base::Error err = installer::Run(ctx, {adb, client, progress}, phone, outcome);
//
// Run asks the service what the phone should get. A simple artifact (no device-owner component)
// is installed as one app and checked. Otherwise runZVT runs the full procedure in four stages:
// "check" (is the phone ours, is it free of another owner and of accounts, the dealer's
// questions), "setup" (the launcher, the phone app and the pictures app), "protect" (the dealer
// key, the grants, the device owner; skipped for a phone that is ours already) and "final" (the
// five checks and the provisioning broadcast).
//
// Blocking: every call runs on the caller's thread, blocks on adb and the service, and ends early
// when ctx ends (the adb command or request under way is cut off). Question calls of the progress
// object may block until the dealer answers. Builds are staged owner-only in the adb's stage
// folder and deleted before the call that wrote them returns, on every way out.
//
// Errors are written for the dealer. The refusals that a job tells apart: an APIError (the
// service's, or "account_on_phone" from the flow itself), ErrNothingChanged (progress.hpp) and
// ErrAltered (service_error.hpp). Failed checks are not errors: they are in the outcome.
#include <functional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "installer/adb_access.hpp"
#include "installer/checks.hpp"
#include "installer/known_packages.hpp"
#include "installer/progress.hpp"
#include "installer/service_records.hpp"

namespace installer {

class Client;

// What one install drives the phone and the service with. All three outlive the call.
struct Tools {
  const PhoneADB& adb;
  Client& client;
  Progress& progress;
  // The certificates every build must be signed with: the build's own table unless a test or a
  // rig gives another.
  const KnownPackages& signers = KnownPackages::build();
};

// The package of the phone app when the service names none.
inline constexpr std::string_view kPhoneAppPackage = "com.quarlo.tamselphone";
// The pictures app's package when the service's pictures part names none.
inline constexpr std::string_view kPicturesPackage = "com.quarlo.tamselpictures";

// Tamselizes the phone as found by the job (adb serial, state, model, manufacturer, device name,
// Android release). `outcome` is filled as far as the run got, also when it fails.
base::Error Run(const base::Ctx& ctx, const Tools& tools, const Device& phone, InstallOutcome& outcome);

// The full procedure for an artifact with a device-owner component. `phoneSerial` is the phone's
// own serial number (what the service knows it by); commands go to outcome.Device.Serial.
base::Error runZVT(const base::Ctx& ctx, const Tools& tools, const std::string& phoneSerial, InstallOutcome& outcome,
                   const Artifact& artifact);

// Checks the build's signer, stages it, installs it with "adb install -r -d" and runs `after` on
// success. Refused builds are never written to disk. "the phone refused the <label>: <why>".
base::Error installBytes(const base::Ctx& ctx, const Tools& tools, const std::string& serial, const std::string& lane,
                         const std::string& package, const std::string& bytes, const std::string& label,
                         const std::function<void()>& after = nullptr);

// Gives the launcher its dealer key from the service; a launcher that answers without taking it is
// reinstalled from a fresh download once and asked again.
base::Error deliverKey(const base::Ctx& ctx, const Tools& tools, const std::string& serial,
                       const std::string& phoneSerial, const std::string& level, const Artifact& artifact);

// The launcher's public key (standard Base64 of at least 256 bytes), asked of `component`.
base::Result<std::string> readPublicKey(const base::Ctx& ctx, const AdbRunner& adb, const std::string& serial,
                                        const std::string& component);

// The dealer's reading of a phone's refusal: the LG's certificate refusal gets its own words.
std::string explainRefusal(std::string_view lane, std::string_view refusal);

// Step (when the object has StepProgress), then Status.
void zvtSay(Progress& progress, const std::string& step, const std::string& status);

// The launcher's component of the class: when the device-owner component is "<x>ZvtAdminReceiver"
// with a "/" in <x>, then <x> followed by the class ("com.quarlo.zvt/.HomeActivity"); else
// "<DeviceOwnerPackage>/com.quarlo.zvt.<class>".
std::string zvtComponent(const Artifact& artifact, std::string_view className);

}  // namespace installer
