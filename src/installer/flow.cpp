// The entry of the install flow and its simple path: one app, installed when it is not current,
// then the five checks.
#include "installer/flow.hpp"

#include <cstdio>

#include "base/text.hpp"
#include "installer/flow_steps.hpp"
#include "installer/parsers.hpp"
#include "installer/phone_facts.hpp"
#include "installer/service_client.hpp"
#include "installer/shell_safety.hpp"
#include "installer/verify_payload.hpp"

namespace installer {

using namespace flowsteps;

namespace {

// Searched for anywhere in the phone's refusal, so text around the code does not matter.
constexpr std::string_view kLgCertificateRefusal = "INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES";
constexpr std::string_view kLgExplained =
    "This LG only installs apps under its own list of names \xE2\x80\x94 the build you were given is not on it. "
    "Tell Tamsel Vaze this phone needs the LG Classic build.";

// Counts 1048576 bytes to the megabyte and keeps one decimal: 5767168 bytes become "5.5".
std::string megabytes(std::int64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return text;
}

// Downloads, checks and installs the artifact's app. The outcome's Detail gets the phone's words
// when it refuses.
base::Error installApp(const base::Ctx& ctx, const Tools& tools, const Artifact& a, InstallOutcome& outcome) {
  Progress& p = tools.progress;
  const std::string& serial = outcome.Device.Serial;
  p.Status(base::cat("Installing ", a.Label, " ", a.VersionName));
  p.Detail(base::cat("Downloading ", megabytes(a.SizeBytes), " MB\xE2\x80\xA6"));
  auto bytes = tools.client.DownloadApp(ctx, a);
  if (!bytes.ok()) return bytes.error();
  if (base::Error err = VerifyPayload(*bytes, a.SHA256)) return err;
  if (base::Error err = verifyAPKSigner(*bytes, a.PackageName, tools.signers)) return err;
  if (!a.Lane.empty()) {
    if (base::Error err = checkFileWord("lane", a.Lane)) return err;
  }
  auto staged = StagedBuild::write(tools.adb.stageDir(), base::cat("tamsel-phone-", a.Lane, "-", a.VersionCode, ".apk"),
                                   *bytes);
  if (!staged.ok()) return staged.error();
  p.Detail("Writing it to the phone \xE2\x80\x94 leave the cable in\xE2\x80\xA6");
  Installed got = installFile(ctx, tools.adb, serial, *staged);
  if (got.notRun) return got.notRun;
  if (got.unanswered) {
    outcome.Detail = base::trimSpace(got.output);
    return got.unanswered;
  }
  if (!got.ok) {
    outcome.Detail = got.refusal;
    return base::Error("the phone refused the install: " + explainRefusal(a.Lane, got.refusal));
  }
  outcome.Installed = true;
  return {};
}

}  // namespace

base::Error Run(const base::Ctx& ctx, const Tools& tools, const Device& phone, InstallOutcome& outcome) {
  Progress& p = tools.progress;
  const AdbRunner& adb = tools.adb;
  // Clears whatever an earlier run left, then records the phone before the first early return. The
  // phone argument must not refer to outcome.Device, which this reset would blank before the copy.
  outcome = InstallOutcome{};
  outcome.Device = phone;
  steps(p, {"check", "setup", "final"});
  step(p, "check");
  p.Status("Found " + displayName(phone.Serial, phone.State, phone.Model, phone.Manufacturer, phone.DeviceName,
                                  phone.AndroidRel));
  p.Detail("Asking Tamsel Vaze what this phone should have\xE2\x80\xA6");

  std::string installed;
  // A failed read is no error here: the version stays empty and the service is asked all the same.
  if (auto v = InstalledVersion(adb, ctx, phone.Serial, kPhoneAppPackage); v.ok()) installed = *v;
  const std::string ownSerial = phoneSerial(adb, ctx, phone.Serial);
  // The service is given the phone's own serial number when it could be read, else adb's serial
  // for the connection.
  auto resolved = tools.client.ResolveArtifact(ctx, installed, ownSerial.empty() ? phone.Serial : ownSerial,
                                               phone.State, phone.Model, phone.Manufacturer, phone.DeviceName,
                                               phone.AndroidRel);
  if (!resolved.ok()) return resolved.error();
  outcome.Artifact = *resolved;
  // Refers to the copy held inside the outcome, so outcome.Artifact must not be reset or replaced
  // while this function or runZVT still uses it.
  const Artifact& a = *outcome.Artifact;
  if (!a.DeviceOwnerComponent.empty()) return runZVT(ctx, tools, ownSerial, outcome, a);
  // The app's name stands in every command from here on.
  if (!a.PackageName.empty()) {
    // Refuses a bad name from the service before it goes into any adb command.
    if (base::Error err = checkPackage(a.PackageName)) return err;
  }

  if (!a.PackageName.empty() && a.PackageName != kPhoneAppPackage) {
    if (auto v = InstalledVersion(adb, ctx, phone.Serial, a.PackageName); v.ok()) installed = *v;
  }
  step(p, "setup");
  // Either the service says the app is current, or the version on the phone equals the offered
  // name exactly: "3.1.0" matches "3.1.0", but "3.1" does not and leads to an install. The test
  // for empty keeps an unread version from matching an empty VersionName. Installed stays false on
  // this path.
  if (a.AlreadyCurrent || (!installed.empty() && installed == a.VersionName)) {
    p.Status(base::cat(a.Label, " is already on ", a.VersionName));
    p.Detail("Nothing to install. Checking the phone over\xE2\x80\xA6");
  } else if (base::Error err = installApp(ctx, tools, a, outcome)) {
    return err;
  }

  step(p, "final");
  p.Status("Checking the phone over");
  p.Detail("Reading the five things that make updates work\xE2\x80\xA6");
  // A version code above zero is what counts as the lane publishing updates. The empty last
  // argument makes the app itself the expected device owner and has the app-op really queried.
  // Failed checks stay in the outcome and do not change the return value.
  outcome.Checks = RunChecks(ctx, adb, phone.Serial, a.PackageName, a.MinSupportedVer, a.VersionCode > 0, a.Lane,
                             a.Label, "");
  if (auto v = InstalledVersion(adb, ctx, phone.Serial, a.PackageName); v.ok()) outcome.InstalledVer = *v;
  return {};
}

std::string explainRefusal(std::string_view lane, std::string_view refusal) {
  // Both the lane and the code must match; the same refusal on another lane comes back in the
  // phone's own words.
  if (lane == "lg" && refusal.find(kLgCertificateRefusal) != std::string_view::npos) return std::string(kLgExplained);
  return std::string(refusal);
}

void zvtSay(Progress& progress, const std::string& stepName, const std::string& status) {
  step(progress, stepName);
  progress.Status(status);
}

std::string zvtComponent(const Artifact& artifact, std::string_view className) {
  constexpr std::string_view kReceiver = "ZvtAdminReceiver";
  std::string_view owner = artifact.DeviceOwnerComponent;
  // The suffix test also guarantees that the subtraction below cannot go under zero.
  if (base::endsWith(owner, kReceiver)) {
    std::string_view head = owner.substr(0, owner.size() - kReceiver.size());
    // With HomeActivity, "com.quarlo.zvt/.ZvtAdminReceiver" leaves the head "com.quarlo.zvt/." and
    // gives "com.quarlo.zvt/.HomeActivity". A head without "/" names no package, so the fully
    // written form below is used instead.
    if (head.find('/') != std::string_view::npos) return base::cat(head, className);
  }
  return base::cat(artifact.DeviceOwnerPackage, "/com.quarlo.zvt.", className);
}

}  // namespace installer
