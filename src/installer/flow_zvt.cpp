// The full procedure: a phone that gets Tamsel Vaze's launcher as its device owner.
#include <array>
#include <functional>

#include "base/text.hpp"
#include "installer/account_advice.hpp"
#include "installer/flow.hpp"
#include "installer/flow_steps.hpp"
#include "installer/names.hpp"
#include "installer/parsers.hpp"
#include "installer/phone_facts.hpp"
#include "installer/questions.hpp"
#include "installer/service_client.hpp"
#include "installer/shell_safety.hpp"
#include "installer/verify_payload.hpp"

namespace installer {

using namespace flowsteps;

namespace {

// The sub-steps of "protect": the dealer key, 14 grants, two battery exemptions, the overlay
// permission and the device owner.
constexpr int kProtectSteps = 19;

// One app's grants. The package is a pointer to a string owned elsewhere, which must outlive this
// entry; in protect both the artifact and the local pictures name do.
struct Grants {
  const std::string* package;
  std::vector<std::string_view> permissions;
  std::string_view lead;  // "could not allow <lead><permission>: <output>"
};

// One part of the install, in the order installed.
struct PartPlan {
  std::string key;
  std::string label;
  std::string package;
  std::string version;
  std::string digest;
  std::function<base::Result<std::string>(const base::Ctx&)> download;
};

// Tells only that the command ran. A tool that ran and printed a refusal still passes, so callers
// that need the phone's answer must also read the text.
bool ran(const AdbOutput& out) { return !out.err; }

// Every value of the service's answer that will stand in a phone command, checked before the
// first command runs.
base::Error checkNames(const Artifact& a, const std::vector<PartPlan>& parts) {
  for (const PartPlan& part : parts) {
    if (base::Error err = checkPackage(part.package)) return err;
  }
  if (base::Error err = checkPackage(a.DeviceOwnerPackage)) return err;
  if (base::Error err = checkComponent(a.DeviceOwnerComponent)) return err;
  // These are the four launcher classes addressed by later steps: the two key receivers in
  // deliverKey, HomeActivity in protect and ProvisionReceiver in finish. A class newly used in a
  // command belongs in this list too.
  for (std::string_view cls : {"HomeActivity", "ProvisionReceiver", "PubKeyReceiver", "KeyReceiver"}) {
    if (base::Error err = checkComponent(zvtComponent(a, cls))) return err;
  }
  return {};
}

base::Error accountRefusal(const std::string& lane) {
  APIError refusal;
  refusal.Code = "account_on_phone";
  refusal.Message = std::string(accountAdvice(lane));
  return refusal.toError();
}

// The setup stage's parts: launcher, phone app, pictures app.
std::vector<PartPlan> partsOf(Client& client, const Artifact& a) {
  const ZVTPart& zvt = *a.ZVT;
  const ZVTPart& pictures = *a.Pictures;
  return {
      {"launcher", "launcher", a.DeviceOwnerPackage, zvt.VersionName, zvt.SHA256,
       [&client, &zvt](const base::Ctx& c) { return client.DownloadPart(c, &zvt); }},
      {"app", "phone app", a.PackageName, a.VersionName, a.SHA256,
       [&client, &a](const base::Ctx& c) { return client.DownloadApp(c, a); }},
      {"pictures", "pictures", pictures.PackageName.empty() ? std::string(kPicturesPackage) : pictures.PackageName,
       pictures.VersionName, pictures.SHA256,
       [&client, &pictures](const base::Ctx& c) { return client.DownloadPart(c, &pictures); }},
  };
}

// Brings each part to the version the service names, one after the other, and stops at the first
// failure. Parts already installed stay on the phone, so a later run finds them by version and
// skips them.
base::Error setup(const base::Ctx& ctx, const Tools& tools, const Artifact& a, bool ours,
                  const std::vector<PartPlan>& parts, InstallOutcome& outcome) {
  Progress& p = tools.progress;
  const std::string& serial = outcome.Device.Serial;
  zvtSay(p, "setup", base::cat("Installing Tamsel Vaze on the ", a.Label));
  // A launcher that already owns the phone is left in place, since Android does not let an active
  // device owner be uninstalled. On other phones a switched-off copy is removed first, and a
  // package dump that could not be run is simply passed over.
  if (!ours) {
    AdbOutput pkg = shell(tools.adb, ctx, serial, {"dumpsys", "package", a.DeviceOwnerPackage});
    if (ran(pkg) && packageDisabled(pkg.text)) {
      p.Detail("Removing an old, switched-off Tamsel Vaze\xE2\x80\xA6");
      AdbOutput out = shell(tools.adb, ctx, serial, {"pm", "uninstall", a.DeviceOwnerPackage});
      if (!ran(out) || out.text.find("Success") == std::string::npos) {
        return base::Error("could not remove the old Tamsel Vaze from the phone: " + trimmed(out.text));
      }
    }
  }
  for (int k = 0; k < static_cast<int>(parts.size()); ++k) {
    const PartPlan& part = parts[static_cast<std::size_t>(k)];
    // Whole percents of thirds, as the step strip shows them: 0, 13, 33 | 33, 46, 66 | 66, 80, 100.
    percent(p, k * 100 / 3, part.key);
    auto have = InstalledVersion(tools.adb, ctx, serial, part.package);
    // The versions are compared for equality, not order, so any difference leads to a download. A
    // version that is empty or could not be read is also treated as not installed.
    if (have.ok() && !have->empty() && *have == part.version) {
      p.Detail("The " + part.label + " is already on " + part.version + ".");
      percent(p, (k + 1) * 100 / 3, part.key);
      continue;
    }
    p.Detail("Downloading the " + part.label + "\xE2\x80\xA6");
    auto bytes = part.download(ctx);
    if (!bytes.ok()) return bytes.error();
    if (base::Error err = VerifyPayload(*bytes, part.digest)) return err;
    // Integer arithmetic gives the middle mark of each third: for k = 1 it is 14 * 10 / 3 = 46,
    // between the 33 at the start and the 66 at the end.
    percent(p, (10 * k + 4) * 10 / 3, part.key);
    base::Error err = installBytes(ctx, tools, serial, a.Lane, part.package, *bytes, part.label,
                                   [&p, &part, k] { percent(p, (k + 1) * 100 / 3, part.key); });
    if (err) {
      outcome.Detail = err.text();
      return err;
    }
  }
  // Reached also when every part was skipped, so it means that the wanted versions are on the
  // phone, not that something was written in this run.
  outcome.Installed = true;
  return {};
}

// Prepares a phone that the launcher does not own yet. The dealer key comes first because
// deliverKey may uninstall the launcher, which would throw away permissions already granted to it.
// Ownership comes last, once the grants, exemptions and enabled components are in place.
base::Error protect(const base::Ctx& ctx, const Tools& tools, const Artifact& a, const std::string& phoneSerial,
                    InstallOutcome& outcome) {
  Progress& p = tools.progress;
  const std::string& serial = outcome.Device.Serial;
  int done = 0;
  // The count goes up before the division: the key gives 1 * 100 / 19 = 5, the last of the 14
  // grants gives 15 * 100 / 19 = 78, and the owner step gives 100. Adding or removing a counted
  // step means changing kProtectSteps as well.
  auto subStep = [&] { percent(p, ++done * 100 / kProtectSteps); };

  zvtSay(p, "protect", "Protecting the phone");
  percent(p, 0);
  p.Detail("Giving the phone its dealer key\xE2\x80\xA6");
  if (base::Error err = deliverKey(ctx, tools, serial, phoneSerial, outcome.Level, a)) return err;
  subStep();

  p.Detail("Switching on what the phone app needs\xE2\x80\xA6");
  const std::string pictures = a.Pictures->PackageName.empty() ? std::string(kPicturesPackage) : a.Pictures->PackageName;
  const std::array<Grants, 3> grants{{
      {&a.PackageName,
       {"RECORD_AUDIO", "CAMERA", "READ_CONTACTS", "WRITE_CONTACTS", "READ_EXTERNAL_STORAGE", "WRITE_EXTERNAL_STORAGE",
        "CALL_PHONE", "READ_CALL_LOG", "READ_PHONE_STATE"},
       ""},
      {&pictures, {"WRITE_EXTERNAL_STORAGE", "READ_EXTERNAL_STORAGE"}, "Pictures "},
      {&a.DeviceOwnerPackage, {"READ_PHONE_STATE", "READ_CALL_LOG", "READ_SMS"}, "Tamsel Vaze "},
  }};
  // Nine, two and three permissions make up the 14 grants that kProtectSteps counts.
  for (const Grants& g : grants) {
    for (std::string_view name : g.permissions) {
      AdbOutput out = shell(tools.adb, ctx, serial, {"pm", "grant", *g.package, base::cat("android.permission.", name)});
      if (!ran(out)) return base::Error(base::cat("could not allow ", g.lead, name, ": ", trimmed(out.text)));
      subStep();
    }
  }
  // The two levels without texts need one more grant. It makes no sub-step, because the other
  // levels do not have it and the total of 19 is fixed.
  if (outcome.Level == "no_texts" || outcome.Level == "email_no_texts") {
    AdbOutput out = shell(tools.adb, ctx, serial,
                          {"pm", "grant", a.DeviceOwnerPackage, "android.permission.WRITE_SECURE_SETTINGS"});
    const std::string said = trimmed(out.text);
    // pm grant prints nothing when it succeeds, so any words here are taken as a refusal and
    // shown. With no words, the error of the command itself is shown.
    if (!ran(out) || !said.empty()) {
      return base::Error("could not allow Tamsel Vaze to turn texts off: " + (said.empty() ? out.err.text() : said));
    }
  }
  for (const std::string* package : {&a.PackageName, &a.DeviceOwnerPackage}) {
    AdbOutput out = shell(tools.adb, ctx, serial, {"dumpsys", "deviceidle", "whitelist", "+" + *package});
    if (!ran(out)) return out.err;
    subStep();
  }
  if (AdbOutput out = shell(tools.adb, ctx, serial, {"appops", "set", a.PackageName, "SYSTEM_ALERT_WINDOW", "allow"});
      !ran(out)) {
    return out.err;
  }
  subStep();
  // Enabling the package does not undo a switch-off of a single component, so the home screen is
  // looked up separately. The dump is taken after this command in order to show the state it left.
  if (AdbOutput out = shell(tools.adb, ctx, serial, {"pm", "enable", a.DeviceOwnerPackage}); !ran(out)) return out.err;
  AdbOutput pkg = shell(tools.adb, ctx, serial, {"dumpsys", "package", a.DeviceOwnerPackage});
  if (!ran(pkg)) return pkg.err;
  const std::string home = zvtComponent(a, "HomeActivity");
  if (componentDisabled(pkg.text, home)) {
    if (AdbOutput out = shell(tools.adb, ctx, serial, {"pm", "enable", home}); !ran(out)) return out.err;
  }

  p.Detail("Handing the phone to Tamsel Vaze\xE2\x80\xA6");
  AdbOutput owner = shell(tools.adb, ctx, serial, {"dpm", "set-device-owner", a.DeviceOwnerComponent});
  if (!ran(owner) || !base::startsWith(trimmed(owner.text), "Success")) {
    return base::Error("the phone did not accept Tamsel Vaze as its owner: " + trimmed(owner.text));
  }
  subStep();
  return {};
}

// Reads everything it needs over the cable before sending the final broadcast, because the phone
// locks itself after that. The order of the checks, the version reading and the broadcast must
// therefore stay as it is.
base::Error finish(const base::Ctx& ctx, const Tools& tools, const Artifact& a, bool ours, InstallOutcome& outcome) {
  Progress& p = tools.progress;
  const std::string& serial = outcome.Device.Serial;
  zvtSay(p, "final", "Checking the phone over");
  percent(p, 0);
  p.Detail("Reading the five things that make updates work\xE2\x80\xA6");
  outcome.Checks = RunChecks(ctx, tools.adb, serial, a.PackageName, a.MinSupportedVer, a.VersionCode > 0, a.Lane,
                             a.Label, a.DeviceOwnerPackage);
  percent(p, 60);
  // A version that cannot be read leaves the outcome's field as it was and does not stop the
  // install.
  if (auto v = InstalledVersion(tools.adb, ctx, serial, a.PackageName); v.ok()) outcome.InstalledVer = *v;
  percent(p, 75);
  // A phone with a failed check is not told it is done: the job decides what the dealer sees.
  if (!outcome.Checks.AllPassed()) return {};

  AdbOutput out = shell(tools.adb, ctx, serial,
                        {"am", "broadcast", "-n", zvtComponent(a, "ProvisionReceiver"), "-a",
                         "com.quarlo.zvt.action.PROVISIONING_DONE"});
  std::optional<int> code = ParseBroadcastResult(out.text);
  // A launcher that owned the phone already may answer 0: it was provisioned before.
  const bool accepted = code && (*code == 1 || (*code == 0 && ours));
  if (!accepted) return base::Error("Tamsel Vaze did not take the phone's final lock (" + trimmed(out.text) + ")");
  p.Detail("The phone is locking itself \xE2\x80\x94 the cable goes quiet now.");
  if (std::string_view title = LevelName(outcome.Level); !title.empty()) p.Detail(base::cat("Tamselized: ", title));
  percent(p, 100);
  return {};
}

}  // namespace

// Everything that can refuse the phone cheaply, such as bad names, another owner, an account or a
// missing serial, comes before the questions and the first install. A phone the launcher already
// owns skips the account test, the questions and protect, and goes through setup and finish only.
base::Error runZVT(const base::Ctx& ctx, const Tools& tools, const std::string& phoneSerial, InstallOutcome& outcome,
                   const Artifact& a) {
  Progress& p = tools.progress;
  const std::string& serial = outcome.Device.Serial;

  // Stage "check".
  steps(p, {"check", "setup", "protect", "final"});
  // Must stay ahead of partsOf, which dereferences both.
  if (!a.ZVT || !a.Pictures) return base::Error("the server's answer for this phone is missing Tamsel Vaze's launcher");
  const std::vector<PartPlan> parts = partsOf(tools.client, a);
  if (base::Error err = checkNames(a, parts)) return err;
  percent(p, 50);
  AdbOutput policy = shell(tools.adb, ctx, serial, {"dumpsys", "device_policy"});
  if (!ran(policy)) return policy.err;
  percent(p, 70);
  // Decided once, before anything changes, and handed down. Asking again after protect would give
  // true for a newly prepared phone as well, and finish would then accept a result of 0 from it.
  const bool ours = ParseDeviceOwner(policy.text, a.DeviceOwnerPackage).pass;
  if (!ours && policy.text.find("Device Owner:") != std::string::npos) {
    return base::Error("another program already manages this phone \xE2\x80\x94 reset it, then start again");
  }
  if (!ours) {
    AdbOutput accounts = shell(tools.adb, ctx, serial, {"dumpsys", "account"});
    if (!ran(accounts)) return accounts.err;
    // An unreadable count refuses too: a phone with an account cannot take a device owner.
    if (ParseAccountCount(accounts.text) != 0) return accountRefusal(a.Lane);
  }
  percent(p, 85);
  // The dealer key is minted for this serial, so a phone without one is stopped before anything is
  // installed.
  if (phoneSerial.empty()) return base::Error("the phone reports no serial number");
  percent(p, 100);
  Choices choices;
  if (!ours) {
    auto asked = askQuestions(ctx, p, a, base::cat(a.Label, " (serial ", phoneSerial, ")"));
    if (!asked.ok()) return asked.error();
    choices = *asked;
  }
  // On a phone that is already ours no question was asked, so this is the level a fresh Choices
  // starts with.
  outcome.Level = choices.level;

  if (base::Error err = setup(ctx, tools, a, ours, parts, outcome)) return err;
  if (!ours) {
    if (base::Error err = protect(ctx, tools, a, phoneSerial, outcome)) return err;
    if (choices.simpleAnswered) setSimpleMode(ctx, tools.client, p, phoneSerial, choices.simple);
  }
  return finish(ctx, tools, a, ours, outcome);
}

}  // namespace installer
