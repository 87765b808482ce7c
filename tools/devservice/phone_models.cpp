/*
 * Builds the JSON description of a whole phone from a model, a serial and a list of builds. Fixed
 * facts per model supply the properties and the maker's own apps, and each build becomes one
 * install rule, keyed by its SHA-256, that either yields a package or a failure line. The
 * launcher's package name ties the parts together: it names the receivers that answer the
 * broadcasts. A refusal rule made on its own uses the same key, so it has to stand ahead of the
 * phone's rules to count.
 */
#include "devservice/phone_models.hpp"

#include <map>

#include "base/build_settings.hpp"
#include "crypto/digest.hpp"

namespace phone_models {

namespace {

// What each app of the maker asks for in its manifest: the package manager grants nothing else.
const std::map<std::string, std::vector<std::string>>& requestedByFamily() {
  // Built once, on first use; the keys are matched against Build::family.
  static const std::map<std::string, std::vector<std::string>> requested = [] {
    auto with = [](std::vector<std::string> names) {
      for (auto& n : names) n = "android.permission." + n;
      return names;
    };
    return std::map<std::string, std::vector<std::string>>{
        {"phone_app", with({"RECORD_AUDIO", "CAMERA", "READ_CONTACTS", "WRITE_CONTACTS", "READ_EXTERNAL_STORAGE",
                            "WRITE_EXTERNAL_STORAGE", "CALL_PHONE", "READ_CALL_LOG", "READ_PHONE_STATE",
                            "SYSTEM_ALERT_WINDOW", "REQUEST_INSTALL_PACKAGES"})},
        {"pictures_app", with({"WRITE_EXTERNAL_STORAGE", "READ_EXTERNAL_STORAGE"})},
        {"launcher", with({"READ_PHONE_STATE", "READ_CALL_LOG", "READ_SMS", "WRITE_SECURE_SETTINGS",
                           "REQUEST_INSTALL_PACKAGES"})},
    };
  }();
  return requested;
}

struct ModelFacts {
  const char* model;
  const char* manufacturer;
  const char* device;
  const char* product;
  const char* android;
  const char* sdk;
  const char* launcher;  // the launcher package of the model's lane
  std::vector<const char*> ownApps;
  bool onlyItsOwnNames;  // installs only packages under the names it lists (the LG Classic)
};

// The two launcher names differ for a reason: com.android.cts.zvt passes lgAccepts(), while
// com.quarlo.zvt would be refused on the LG.
const ModelFacts& facts(Model m) {
  static const ModelFacts kyocera{"E4610", "KYOCERA", "E4610", "E4610_NA", "9", "28", "com.quarlo.zvt",
                                  {"com.android.phone", "com.android.settings", "com.android.contacts",
                                   "com.kyocera.flipfone.launcher"},
                                  false};
  static const ModelFacts lg{"LM-Y120", "LGE", "mdh15lm", "mdh15lm_tfn_us", "8.1.0", "27", "com.android.cts.zvt",
                             {"com.android.phone", "com.android.settings", "com.android.contacts",
                              "com.lge.launcher3"},
                             true};
  return m == Model::lgClassic ? lg : kyocera;
}

// rfind(prefix, 0) == 0 tests for a prefix. The closing dots matter: "com.androidx.app" is not
// accepted.
bool lgAccepts(const std::string& package) {
  return package.rfind("com.android.", 0) == 0 || package.rfind("android.", 0) == 0 ||
         package.rfind("com.lge.", 0) == 0;
}

json packageOf(const devservice::Build& b) {
  json p = {{"name", b.package},
            {"version_name", b.versionName},
            {"version_code", b.versionCode},
            {"signatures", {std::string(settings::releaseSignature())}}};
  // A family outside the table gets no "requested_permissions" key at all, which is not the same
  // as an empty list.
  auto it = requestedByFamily().find(b.family);
  if (it != requestedByFamily().end()) p["requested_permissions"] = it->second;
  return p;
}

// Returns a pointer into the caller's list, or null; with duplicates the first build wins.
const devservice::Build* buildOf(const std::string& package, const std::vector<devservice::Build>& builds) {
  for (const auto& b : builds) {
    if (b.package == package) return &b;
  }
  return nullptr;
}

}  // namespace

std::string launcherKey() {
  std::string bytes;
  // A fixed pattern, so each run gives the same key: 11, 48, 85 and so on, wrapping at 256 (i = 7
  // gives 270, kept as 14). As 37 is odd, each byte value occurs exactly once.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>((i * 37 + 11) & 0xff));
  return crypto::base64(bytes);
}

json refuseInstall(const std::string& package, const std::string& failure,
                   const std::vector<devservice::Build>& builds) {
  const devservice::Build* b = buildOf(package, builds);
  // For an unknown package the rule carries a sentence in place of a digest. It can equal no
  // file's SHA-256, and it shows in the description what went wrong.
  return {{"sha256", b ? b->sha256 : std::string("no build of ") + package}, {"result", failure}};
}

json phone(Model model, const std::string& serial, const std::vector<devservice::Build>& builds) {
  const ModelFacts& f = facts(model);
  json packages = json::array();
  int uid = 1000;
  for (const char* name : f.ownApps) {
    packages.push_back({{"name", name}, {"version_name", std::string(f.android) + ".0"}, {"version_code", 1},
                        {"system", true}, {"uid", ++uid}, {"signatures", {"3082045e"}}});
  }
  json installs = json::array();
  for (const auto& b : builds) {
    // Each build gets a rule either way, so a refused one answers with the phone's own failure
    // line.
    if (f.onlyItsOwnNames && !lgAccepts(b.package)) {
      installs.push_back({{"sha256", b.sha256},
                          {"result", "Failure [INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES: Package " + b.package +
                                         " is not allowed on this device]"}});
    } else {
      installs.push_back({{"sha256", b.sha256}, {"package", packageOf(b)}});
    }
  }
  const std::string launcher = f.launcher;
  // Actions are the same on both models; only the component follows the model's launcher.
  // GET_PUBLIC_KEY is the one that returns data.
  json broadcasts = {
      {{"action", "com.quarlo.zvt.GET_PUBLIC_KEY"}, {"component", launcher + "/.PubKeyReceiver"}, {"result", 1},
       {"data", launcherKey()}},
      {{"action", "com.quarlo.zvt.SET_DEALER_KEY"}, {"component", launcher + "/.KeyReceiver"}, {"result", 1}},
      {{"action", "com.quarlo.zvt.action.PROVISIONING_DONE"}, {"component", launcher + "/.ProvisionReceiver"},
       {"result", 1}},
  };
  return {{"serial", serial},
          {"state", "device"},
          {"usb", "1-1"},
          {"model", f.model},
          {"manufacturer", f.manufacturer},
          {"device", f.device},
          {"product", f.product},
          {"android", f.android},
          {"sdk", f.sdk},
          {"packages", packages},
          {"accounts", json::array()},
          {"broadcasts", broadcasts},
          {"installs", installs}};
}

}  // namespace phone_models
