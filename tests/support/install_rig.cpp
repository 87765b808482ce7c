/*
 * Builds both ends of a simulated install: the artifact JSON and APK bytes that the development
 * service hands out, and the answers a scripted phone gives to each command line. The two halves
 * are tied together by plain strings, so package names, version names, lanes and download paths
 * have to agree between the artifacts, serveBuilds() and the script functions. Full installs share
 * scriptCommon(), on which the fresh and the owned phone add their own state. The simple path has
 * its own artifact and its own script. Script a phone before the code under test talks to it.
 */
#include "support/install_rig.hpp"

#include "base/text.hpp"
#include "crypto/digest.hpp"
#include "support/apk_fixtures.hpp"

namespace testing_support {

using Json = nlohmann::json;

namespace {

// Prefix of the download paths in the artifacts and of the paths serveBuilds() registers; sharing
// it keeps the two sides equal.
const std::string kApi = "/api/v1/tamsel-installer";

// Describes one extra part of the full install. The lane is fixed, so name "zvt" gives a path
// ending in "/download?lane=kyocera&part=zvt", which must be among the paths in serveBuilds().
Json part(const std::string& name, const std::string& package, const std::string& version, std::int64_t code) {
  return {{"version_name", version},
          {"version_code", code},
          {"download_path", kApi + "/download?lane=kyocera&part=" + name},
          {"package_name", package}};
}

// Takes the receiver as a full class name, because the dump spells it out:
// "com.quarlo.zvt/com.quarlo.zvt.ZvtAdminReceiver", where fullArtifact() uses the short form
// "com.quarlo.zvt/.ZvtAdminReceiver".
std::string ownerDump(const std::string& package, const std::string& receiver) {
  return base::cat("Device Policy Manager State:\n  Device Owner: \n    admin=ComponentInfo{", package, "/", receiver,
                   "}\n    name=Tamsel Vaze\n    package=", package, "\n");
}

// Has the same heading as ownerDump() but no "Device Owner:" section; that absence is what marks a
// phone without an owner.
const char* kNoOwner = "Device Policy Manager State:\n  Enabled Device Admins (User 0, provisioningState: 0):\n";

// Ends in a space so that a command can be appended directly. The serial here addresses the phone,
// while `own` in the script functions is what the phone itself reports; the two may differ.
std::string shellOf(const std::string& serial) { return "-s " + serial + " shell "; }

// What every full install asks of a phone, whatever its state.
void scriptCommon(ScriptedPhone& phone, const std::string& serial, const std::string& own) {
  const std::string s = shellOf(serial);
  phone.on(s + "getprop ro.serialno", own + "\n");
  // This answer is fixed, so a fresh phone lists the three parts from the start. Progress of the
  // install shows in "dumpsys package", whose answers change.
  phone.on(s + "pm list packages",
           "package:com.android.phone\npackage:com.quarlo.tamselphone\npackage:com.quarlo.zvt\n"
           "package:com.quarlo.tamselpictures\n");
  phone.on(s + "am broadcast -n com.quarlo.zvt/.ProvisionReceiver -a com.quarlo.zvt.action.PROVISIONING_DONE",
           kBroadcastOK);
}

}  // namespace

std::string fixtureBuild() { return apk_fixtures::load("v123-rsa.apk"); }

installer::KnownPackages fixtureSigners() {
  // One digest serves all three families because each part is served as the same APK. Replacing
  // the fixture with one from another signer means changing this value too.
  const std::string digest = "f958a5ca27c42d6e56657c85e3afd99619fb153b9ea852d2fbbaac7c1c8567b3";
  return installer::KnownPackages::fromPairs({{"phone_app", digest}, {"pictures_app", digest}, {"launcher", digest}})
      .value();
}

// The version names 3.1.0, 1.4 and 1.1 return in the package dumps of scriptFreshPhone() and
// scriptOwnedPhone(). Change them together, or the phone will report a version other than the one
// offered.
Json fullArtifact() {
  return {{"lane", "kyocera"},
          {"label", "Kyocera DuraXV"},
          {"artifact_kind", "apk"},
          {"package_name", "com.quarlo.tamselphone"},
          {"version_name", "3.1.0"},
          {"version_code", 310},
          {"min_supported_version", "2.0.0"},
          {"checks", Json::array()},
          {"download_path", kApi + "/download?lane=kyocera"},
          {"already_current", false},
          {"device_owner_package", "com.quarlo.zvt"},
          {"device_owner_component", "com.quarlo.zvt/.ZvtAdminReceiver"},
          {"zvt", part("zvt", "com.quarlo.zvt", "1.4", 60)},
          {"pictures", part("pictures", "com.quarlo.tamselpictures", "1.1", 11)},
          {"texts_choices", Json::array()},
          {"email_allowed", true},
          {"levels", Json::array({"standard", "no_texts", "email", "email_no_texts"})}};
}

// Differs from the full artifact by its empty owner strings and by null for both extra parts.
// Those keys are present with no value, whereas "levels", "checks" and "email_allowed" are left
// out altogether.
Json simpleArtifact() {
  return {{"lane", "lg"},
          {"label", "LG Classic"},
          {"package_name", "com.android.cts.tamselphone"},
          {"version_name", "3.1.0"},
          {"version_code", 310},
          {"min_supported_version", "2.0.0"},
          {"download_path", kApi + "/download?lane=lg"},
          {"already_current", false},
          {"device_owner_package", ""},
          {"device_owner_component", ""},
          {"zvt", nullptr},
          {"pictures", nullptr}};
}

void serveBuilds(devservice::Service& svc) {
  const std::string apk = fixtureBuild();
  // Three paths belong to the full install (the app itself has no "part") and one to the simple
  // path. Each must match a download_path above character for character, query included.
  for (const char* path : {"/download?lane=kyocera", "/download?lane=kyocera&part=zvt",
                           "/download?lane=kyocera&part=pictures", "/download?lane=lg"}) {
    svc.setDownload(kApi + path, apk);
  }
  svc.setArtifact("E4610", fullArtifact());
  svc.setArtifact("LM-Y120", simpleArtifact());
}

// Returns null when the service can't start, so callers must check before using it. The builds are
// registered before the pointer is handed over, so a caller never sees the service without them.
std::unique_ptr<devservice::Service> startServingBuilds() {
  auto started = devservice::Service::start({});
  if (!started.ok()) return nullptr;
  serveBuilds(**started);
  return std::move(*started);
}

// Package and version name vary, but versionCode is 310 for every package, so the launcher dumps
// as 310 although fullArtifact() gives it 60. Tests built on this dump can tell parts apart by
// version name, not by code.
std::string packageDump(const std::string& package, const std::string& version) {
  return base::cat("Packages:\n  Package [", package, "] (4f1c2d0):\n    userId=10123\n    versionCode=310 minSdk=24\n",
                   "    versionName=", version, "\n",
                   "    signatures=PackageSignatures{8a2e1f7 version:3, signatures:[DEVBUILD], past signatures:[]}\n",
                   "    User 0: ceDataInode=4242 installed=true hidden=false suspended=false stopped=false enabled=0\n");
}

// The key is 294 equal bytes, not a usable key. As 294 divides by 3, its base64 text is 98 * 4 =
// 392 characters with no padding.
std::string publicKeyAnswer() {
  return base::cat("Broadcasting: Intent { flg=0x400000 cmp=com.quarlo.zvt/.PubKeyReceiver }\n",
                   "Broadcast completed: result=1, data=\"", crypto::base64(std::string(294, '\x5a')), "\"\n");
}

void scriptFreshPhone(ScriptedPhone& phone, const std::string& serial, const std::string& own) {
  scriptCommon(phone, serial, own);
  const std::string s = shellOf(serial);
  // Kept in a variable because the same text is both the trigger that changes the owner dump and a
  // command with an answer of its own.
  const std::string owner = s + "dpm set-device-owner com.quarlo.zvt/.ZvtAdminReceiver";
  phone.on(s + "dumpsys device_policy", kNoOwner);
  phone.after(owner, s + "dumpsys device_policy", ownerDump("com.quarlo.zvt", "com.quarlo.zvt.ZvtAdminReceiver"));
  phone.on(s + "dumpsys account", "Accounts: 0\n");
  const std::pair<std::string, std::string> parts[] = {
      {"com.quarlo.zvt", "1.4"}, {"com.quarlo.tamselphone", "3.1.0"}, {"com.quarlo.tamselpictures", "1.1"}};
  for (const auto& [package, version] : parts) {
    std::string file = package;
    // The staged file name uses dashes for dots: "com.quarlo.zvt" is expected as
    // "zvt-part-com-quarlo-zvt.apk". Until a command with that name comes, the package dump is
    // empty, which means not installed.
    for (char& c : file) c = c == '.' ? '-' : c;
    phone.on(s + "dumpsys package " + package, "");
    phone.after("zvt-part-" + file + ".apk", s + "dumpsys package " + package, packageDump(package, version));
  }
  const std::pair<std::string, std::vector<std::string>> grants[] = {
      {"com.quarlo.tamselphone",
       {"RECORD_AUDIO", "CAMERA", "READ_CONTACTS", "WRITE_CONTACTS", "READ_EXTERNAL_STORAGE", "WRITE_EXTERNAL_STORAGE",
        "CALL_PHONE", "READ_CALL_LOG", "READ_PHONE_STATE"}},
      {"com.quarlo.tamselpictures", {"WRITE_EXTERNAL_STORAGE", "READ_EXTERNAL_STORAGE"}},
      {"com.quarlo.zvt", {"READ_PHONE_STATE", "READ_CALL_LOG", "READ_SMS", "WRITE_SECURE_SETTINGS"}},
  };
  // Gives 9 + 2 + 4 = 15 grant commands. "pm grant" prints nothing when it succeeds, hence the
  // empty answers.
  for (const auto& [package, names] : grants) {
    for (const std::string& name : names) phone.on(s + "pm grant " + package + " android.permission." + name, "");
  }
  for (const char* package : {"com.quarlo.tamselphone", "com.quarlo.zvt"}) {
    phone.on(s + "dumpsys deviceidle whitelist +" + package, base::cat("Added: ", package, "\n"));
  }
  phone.on(s + "appops set com.quarlo.tamselphone SYSTEM_ALERT_WINDOW allow", "");
  phone.on(s + "pm enable com.quarlo.zvt", "Package com.quarlo.zvt new state: enabled\n");
  phone.on(s + "pm uninstall com.quarlo.zvt", "Success\n");
  phone.on(owner,
           "Success: Device owner set to package ComponentInfo{com.quarlo.zvt/com.quarlo.zvt.ZvtAdminReceiver}\n"
           "Active admin set to component {com.quarlo.zvt/com.quarlo.zvt.ZvtAdminReceiver}\n");
  phone.on(s + "am broadcast -n com.quarlo.zvt/.PubKeyReceiver -a com.quarlo.zvt.GET_PUBLIC_KEY", publicKeyAnswer());
  phone.onScript({kBroadcastOK});
}

// The state is complete from the start, so no answer depends on an earlier command. Install, grant
// and set-owner commands are not scripted here, since an up-to-date phone has no need of them.
void scriptOwnedPhone(ScriptedPhone& phone, const std::string& serial, const std::string& own) {
  scriptCommon(phone, serial, own);
  const std::string s = shellOf(serial);
  phone.on(s + "dumpsys device_policy", ownerDump("com.quarlo.zvt", "com.quarlo.zvt.ZvtAdminReceiver"));
  phone.on(s + "dumpsys package com.quarlo.zvt", packageDump("com.quarlo.zvt", "1.4"));
  phone.on(s + "dumpsys package com.quarlo.tamselphone", packageDump("com.quarlo.tamselphone", "3.1.0"));
  phone.on(s + "dumpsys package com.quarlo.tamselpictures", packageDump("com.quarlo.tamselpictures", "1.1"));
}

// Doesn't use scriptCommon(), whose package list and launcher broadcast belong to the full
// install.
void scriptSimplePhone(ScriptedPhone& phone, const std::string& serial, const std::string& own) {
  const std::string s = shellOf(serial);
  const std::string app = "com.android.cts.tamselphone";
  phone.on(s + "getprop ro.serialno", own + "\n");
  phone.on(s + "dumpsys package com.quarlo.tamselphone", "");
  phone.on(s + "dumpsys package " + app, "");
  // The file name carries the lane "lg" and the version code 310 of simpleArtifact(); changing
  // either there means changing this trigger.
  phone.after("tamsel-phone-lg-310.apk", s + "dumpsys package " + app, packageDump(app, "3.1.0"));
  phone.on(s + "dumpsys device_policy", ownerDump(app, app + ".AdminReceiver"));
  phone.on(s + "pm list packages", "package:com.android.phone\npackage:" + app + "\n");
  phone.on(s + "appops get " + app + " REQUEST_INSTALL_PACKAGES", "REQUEST_INSTALL_PACKAGES: allow\n");
}

}  // namespace testing_support
