/*
 * Asks a phone five questions through adb and turns the answers into pass or fail results and a
 * text for the dealer. RunChecks puts the questions one after another and stores each result under
 * a fixed name; an adb error becomes a failed result, so the later questions are still asked.
 * Parsers judge most of the phone's raw output, while the rule about which of our apps may be
 * present is decided here. Summary later finds the results by those names and asks the phone
 * nothing.
 */
#include "installer/checks.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "installer/names.hpp"
#include "installer/parsers.hpp"
#include "installer/phone_facts.hpp"
#include "installer/text_scan.hpp"

namespace installer {
namespace {

Result fromVerdict(const Verdict& v) { return Result{v.pass, v.detail}; }
Result fail(std::string detail) { return Result{false, std::move(detail)}; }
Result fail(const base::Error& err) { return Result{false, err.text()}; }

Result releaseSigned(const base::Ctx& ctx, const AdbRunner& adb, std::string_view serial, std::string_view app) {
  AdbOutput out = shell(adb, ctx, serial, {"dumpsys", "package", std::string(app)});
  if (out.err) return fail(out.err);
  // Blank output without an adb error counts as a missing app, so the signer parser only sees text
  // with something in it.
  if (scan::trim(out.text).empty()) return fail("the app is not installed");
  return fromVerdict(parsePackageSigner(out.text));
}

Result deviceOwner(const base::Ctx& ctx, const AdbRunner& adb, std::string_view serial, std::string_view app,
                   std::string_view owner) {
  AdbOutput out = shell(adb, ctx, serial, {"dumpsys", "device_policy"});
  if (out.err) return fail(out.err);
  return fromVerdict(ParseDeviceOwner(out.text, owner.empty() ? app : owner));
}

Result laneManifest(const base::Ctx& ctx, const AdbRunner& adb, std::string_view serial, std::string_view app,
                    bool publishesUpdates, std::string_view label) {
  // Listed even when the lane publishes nothing: the listing is part of what the checks ran.
  auto listed = installedPackages(adb, ctx, serial, app);
  // Tested before the listing's own error: for a lane without updates, a failed listing goes
  // unreported and this reason is given instead.
  if (!publishesUpdates) return fail(base::cat("Tamsel Vaze publishes no updates for ", label));
  if (!listed.ok()) return fail(listed.error());
  const std::vector<std::string>& names = *listed;
  if (names.empty()) return fail("our app is not installed on this phone");
  // Passes only when the list is exactly the expected app. For app A, a list of A passes, A with B
  // fails in the next branch, and B alone falls through to the last answer.
  const bool hasApp = std::find(names.begin(), names.end(), app) != names.end();
  if (hasApp && names.size() == 1) {
    return Result{true, base::cat(app, ", and Tamsel Vaze publishes ", label, " updates")};
  }
  if (hasApp) {
    return fail(base::cat("two of our apps are installed (", base::join(names, ", "), "); one will never update"));
  }
  return fail(base::cat("this phone carries ", base::join(names, ", "), ", which is another handset's build — ", label,
                        " installs as ", app));
}

Result installAppop(const base::Ctx& ctx, const AdbRunner& adb, std::string_view serial, std::string_view app,
                    std::string_view owner) {
  // With another package as owner the check passes without asking the phone; an empty owner, or
  // the app itself, goes on to the app-op query.
  if (!owner.empty() && owner != app) return Result{true, "Tamsel Vaze's launcher installs this phone's updates"};
  AdbOutput out = shell(adb, ctx, serial, {"appops", "get", std::string(app), "REQUEST_INSTALL_PACKAGES"});
  if (out.err) return fail(out.err);
  return fromVerdict(ParseAppop(out.text));
}

Result versionFloor(const base::Ctx& ctx, const AdbRunner& adb, std::string_view serial, std::string_view app,
                    std::string_view minVersion) {
  auto installed = InstalledVersion(adb, ctx, serial, app);
  if (!installed.ok()) return fail(installed.error());
  return fromVerdict(CompareVersion(*installed, minVersion));
}

}  // namespace

Results RunChecks(const base::Ctx& ctx, const AdbRunner& adb, std::string_view serial, std::string_view appPackage,
                  std::string_view minVersion, bool lanePublishesUpdates, std::string_view /*lane*/,
                  std::string_view label, std::string_view ownerPackage) {
  Results r;
  // Summary looks results up by the names in kChecks, so a key spelt differently here would show
  // there as not checked.
  r["release_signed"] = releaseSigned(ctx, adb, serial, appPackage);
  r["device_owner"] = deviceOwner(ctx, adb, serial, appPackage, ownerPackage);
  r["lane_manifest"] = laneManifest(ctx, adb, serial, appPackage, lanePublishesUpdates, label);
  r["install_appop"] = installAppop(ctx, adb, serial, appPackage, ownerPackage);
  r["version_floor"] = versionFloor(ctx, adb, serial, appPackage, minVersion);
  return r;
}

std::string Summary(const InstallOutcome& o) {
  const Device& d = o.Device;
  std::string out = displayName(d.Serial, d.State, d.Model, d.Manufacturer, d.DeviceName, d.AndroidRel);
  if (o.Artifact) out += base::cat(" — ", o.Artifact->Label, " ", o.InstalledVer);
  out += "\n\n";
  // Counts the results found under a kChecks name; a check without a result gets its "?" line and
  // is left out.
  int present = 0;
  for (const CheckName& c : kChecks) {
    auto it = o.Checks.find(c.name);
    if (it == o.Checks.end()) {
      out += base::cat("  ?  ", c.title, " — not checked\n");
      continue;
    }
    ++present;
    out += base::cat("  ", it->second.OK ? "OK" : "X ", " ", c.title, "\n");
    if (!it->second.Detail.empty()) out += base::cat("       ", it->second.Detail, "\n");
  }
  out += base::cat("\n", present, " of ", kChecks.size(), " checked, ", o.Checks.Passed(), " passed.\n");
  return out;
}

std::string displayName(std::string_view serial, std::string_view /*state*/, std::string_view model,
                        std::string_view /*manufacturer*/, std::string_view deviceName,
                        std::string_view /*androidRelease*/) {
  std::string name(scan::trim(model));
  if (name.empty()) name = scan::trim(deviceName);
  if (name.empty()) name = serial;
  // Model "E4610" with serial "ABC123" gives "E4610 (ABC123)". When the name fell back to the
  // serial, it contains itself and is returned without being repeated in brackets.
  if (serial.empty() || name.find(serial) != std::string::npos) return name;
  return base::cat(name, " (", serial, ")");
}

}  // namespace installer
