// The phone's side: the commands the station runs through "adb shell", answered from the phone's
// description the way an Android 9 phone words them, with their effects kept in the state.
#include <algorithm>
#include <cstdio>
#include <set>

#include "run.hpp"
#include "sh.hpp"
#include "sha256.hpp"

namespace phonesim {

namespace {

using Words = std::vector<std::string>;

// Joins the words from index "from" on; an index at or past the end gives "". For {"dumpsys",
// "package", "com.x"} and from 1 the result is "package com.x", the form in which the keys of
// Phone::dumps are written.
std::string joinWords(const Words& w, size_t from, const char* sep = " ") {
  std::string out;
  for (size_t i = from; i < w.size(); ++i) {
    if (i > from) out += sep;
    out += w[i];
  }
  return out;
}

// A stable stand-in for Java's identity hash codes in dumps.
std::string fakeIdentity(const std::string& seed) {
  // FNV-1a over the bytes of the seed: the same seed gives the same text in every run. The mask
  // keeps 28 bits, which is exactly seven hexadecimal digits with the zero padding. The loop takes
  // unsigned char so that bytes above 127 are not sign-extended.
  uint32_t h = 2166136261u;
  for (unsigned char c : seed) {
    h ^= c;
    h *= 16777619u;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%07x", h & 0xfffffffu);
  return buf;
}

// States 0 (default) and 1 (enabled) both count as switched on. The package list, the component
// states and the broadcast delivery share this test.
bool isDisabledState(int enabled) { return enabled == 2 || enabled == 3 || enabled == 4; }

const char* enabledStateName(int state) {
  switch (state) {
    case 1: return "enabled";
    case 2: return "disabled";
    case 3: return "disabled-user";
    case 4: return "disabled-until-used";
    default: return "default";
  }
}

// "pkg/pkg.Cls" -> "pkg/.Cls", the way Android prints components in short form.
std::string shortComponent(const std::string& full) {
  auto slash = full.find('/');
  if (slash == std::string::npos) return full;
  std::string pkg = full.substr(0, slash);
  std::string cls = full.substr(slash + 1);
  // The dot after the prefix is required: "com.x/com.x.Cls" becomes "com.x/.Cls", while
  // "com.x/com.xy.Cls" stays as it is. The size test comes first so that the index after the
  // prefix exists.
  if (cls.size() > pkg.size() && cls.compare(0, pkg.size(), pkg) == 0 && cls[pkg.size()] == '.') {
    cls = cls.substr(pkg.size());
  }
  return pkg + "/" + cls;
}

// Without a '/' find gives npos and substr returns the whole text, so a bare package name or an
// empty string comes back unchanged.
std::string packageOf(const std::string& component) { return component.substr(0, component.find('/')); }

// How the phone's command wrappers report an exception thrown by the system service.
int javaException(Io& io, const Phone& ph, const std::string& command, const std::string& exception) {
  // Everything goes to the error stream, and the 255 becomes the command's status, which callers
  // return directly. From SDK 30 on the heading also names the command.
  io.err("\n");
  io.err(ph.sdk() >= 30 ? "Exception occurred while executing '" + command + "':\n" : "Exception occurred while executing:\n");
  io.err(exception + "\n");
  return 255;
}

// Repeats the whole command in the message, so that a test's author can see which words a rule has
// to match. The non-zero status also keeps a following "&&" command from running.
int notImitated(Io& io, const Words& w) {
  io.err("phonesim: \"" + joinWords(w, 0) + "\" is not imitated; script it with a rule\n");
  return 1;
}

// ---- getprop ------------------------------------------------------------------------------

int getprop(Io& io, const Phone& ph, const Words& w) {
  if (w.size() == 1) {
    for (const auto& [k, v] : ph.properties) io.out("[" + k + "]: [" + v + "]\n");
    return 0;
  }
  auto it = ph.properties.find(w[1]);
  // An empty value counts as unset, so the caller's default applies to it as well. Without a
  // default an empty line is printed, and the status is 0 in each case.
  if (it != ph.properties.end() && !it->second.empty()) {
    io.out(it->second + "\n");
  } else {
    io.out((w.size() > 2 ? w[2] : std::string()) + "\n");
  }
  return 0;
}

// ---- dumpsys ------------------------------------------------------------------------------

std::string dumpDevicePolicy(const Phone& ph) {
  std::string s = "Current Device Policy Manager state:\n";
  // The owner is stored as it was given, perhaps as "com.x/.AdminReceiver", and expanded here. An
  // empty result, from no owner or from text without a '/', leaves out both owner sections below.
  std::string owner = expandComponent(ph.deviceOwner);
  if (!owner.empty()) {
    s += "  Device Owner: \n";
    s += "    admin=ComponentInfo{" + owner + "}\n";
    s += "    name=" + ph.deviceOwnerName + "\n";
    s += "    package=" + packageOf(owner) + "\n";
    s += "    User ID: 0\n";
    s += "\n";
  }
  s += "  Enabled Device Admins (User 0, provisioningState: " + std::string(owner.empty() ? "0" : "3") + "):\n";
  if (!owner.empty()) {
    // The description may name an owner whose package is not in the list, so the pointer can be
    // null; the uid is then printed as 0.
    const Package* pkg = ph.package(packageOf(owner));
    s += "    " + shortComponent(owner) + ":\n";
    s += "      uid=" + std::to_string(pkg ? pkg->uid : 0) + "\n";
    s += "      testOnlyAdmin=false\n";
    s += "      policies:\n";
    for (const char* policy : {"wipe-data", "reset-password", "limit-password", "watch-login", "force-lock",
                               "expire-password", "encrypted-storage", "disable-camera", "disable-keyguard-features"}) {
      s += std::string("        ") + policy + "\n";
    }
  }
  s += " \n";
  s += "    mPasswordOwner=-1\n";
  s += "\n";
  s += "  Encryption Status: per-user\n";
  return s;
}

std::string dumpAccounts(const Phone& ph) {
  std::string s = "User UserInfo{0:Owner:13}:\n";
  s += "  Accounts: " + std::to_string(ph.accounts.size()) + "\n";
  for (const auto& a : ph.accounts) s += "    Account {name=" + a.name + ", type=" + a.type + "}\n";
  s += "\n";
  s += "  Active Sessions: 0\n";
  s += "\n";
  s += "  RegisteredServicesCache: 0 services\n";
  return s;
}

// The dump, "pm path" and "pm list packages -f" take the path from here, so they agree with each
// other. For an ordinary app com.x it is "/data/app/com.x-1"; callers that need the file add
// "/base.apk".
std::string codePath(const Package& p) {
  return p.system ? "/system/priv-app/" + p.name : "/data/app/" + p.name + "-1";
}

std::string dumpPackage(const Phone& ph, const std::string& name) {
  const Package* p = ph.package(name);
  if (!p) {
    // From SDK 31 on the answer is the bare line; older phones repeat it under two section
    // headings. Neither contains a "Package [" line.
    if (ph.sdk() >= 31) return "Unable to find package: " + name + "\n";
    return "Dexopt state:\n  Unable to find package: " + name + "\n\nCompiler stats:\n  Unable to find package: " + name + "\n";
  }
  // The identities derive from the package name, with a suffix for each further object, so
  // repeated dumps of an unchanged package print the same text and can be compared.
  std::string id = fakeIdentity(p->name);
  std::string path = codePath(*p);
  std::string flags = p->system ? "[ SYSTEM HAS_CODE ALLOW_CLEAR_USER_DATA ]" : "[ HAS_CODE ALLOW_CLEAR_USER_DATA ALLOW_BACKUP ]";
  std::string s;
  s += "Key Set Manager:\n";
  s += "  [" + p->name + "]\n";
  // Yields a number from 1 to 97 that stays the same as long as the uid does: uid 10059 gives 68 +
  // 1 = 69.
  s += "      Signing KeySets: " + std::to_string(p->uid % 97 + 1) + "\n";
  s += "\n";
  s += "Packages:\n";
  s += "  Package [" + p->name + "] (" + id + "):\n";
  s += "    userId=" + std::to_string(p->uid) + "\n";
  s += "    pkg=Package{" + fakeIdentity(p->name + "pkg") + " " + p->name + "}\n";
  s += "    codePath=" + path + "\n";
  s += "    resourcePath=" + path + "\n";
  s += "    legacyNativeLibraryDir=" + path + "/lib\n";
  s += "    primaryCpuAbi=null\n";
  s += "    secondaryCpuAbi=null\n";
  s += "    versionCode=" + std::to_string(p->versionCode) + " minSdk=21 targetSdk=" + std::to_string(ph.sdk()) + "\n";
  if (!p->versionName.empty()) s += "    versionName=" + p->versionName + "\n";
  s += "    splits=[base]\n";
  s += "    apkSigningVersion=" + std::to_string(p->signatureScheme) + "\n";
  s += "    applicationInfo=ApplicationInfo{" + fakeIdentity(p->name + "app") + " " + p->name + "}\n";
  s += "    flags=" + flags + "\n";
  s += "    dataDir=/data/user/0/" + p->name + "\n";
  s += "    supportsScreens=[small, medium, large, xlarge, resizeable, anyDensity]\n";
  s += "    timeStamp=2020-01-01 00:00:00\n";
  s += "    firstInstallTime=2020-01-01 00:00:00\n";
  s += "    lastUpdateTime=2020-01-01 00:00:00\n";
  std::string sigs;
  for (size_t i = 0; i < p->signatures.size(); ++i) sigs += (i ? ", " : "") + p->signatures[i];
  std::string sigId = fakeIdentity(p->name + "sig");
  // The wording of this line depends on the SDK: from 28 on it carries the scheme version and a
  // list of past signatures, before that only the bracketed short forms. An SDK that cannot be
  // read counts as 28 and gets the newer form.
  if (ph.sdk() >= 28) {
    s += "    signatures=PackageSignatures{" + sigId + " version:" + std::to_string(p->signatureScheme) +
         ", signatures:[" + sigs + "], past signatures:[]}\n";
  } else {
    s += "    signatures=PackageSignatures{" + sigId + " [" + sigs + "]}\n";
  }
  s += "    installPermissionsFixed=true\n";
  s += "    pkgFlags=" + flags + "\n";
  // An absent list and an empty one look the same here, though pmGrant tells them apart: absent
  // allows every grant, empty refuses each one.
  if (p->requestedPermissions && !p->requestedPermissions->empty()) {
    s += "    requested permissions:\n";
    for (const auto& perm : *p->requestedPermissions) s += "      " + perm + "\n";
  }
  // The state is printed as its number, so "pm disable-user" shows up here as enabled=3.
  s += "    User 0: ceDataInode=0 installed=true hidden=false suspended=false stopped=false notLaunched=false enabled=" +
       std::to_string(p->enabled) + " instant=false virtual=false\n";
  s += "      gids=[3003]\n";
  if (!p->grantedPermissions.empty()) {
    s += "      runtime permissions:\n";
    for (const auto& perm : p->grantedPermissions) s += "        " + perm + ": granted=true\n";
  }
  if (!p->disabledComponents.empty()) {
    s += "      disabledComponents:\n";
    for (const auto& c : p->disabledComponents) s += "        " + c + "\n";
  }
  s += "\n";
  s += "Dexopt state:\n";
  s += "  [" + p->name + "]\n";
  s += "    path: " + path + "/base.apk\n";
  s += "      arm: [status=speed-profile] [reason=install]\n";
  s += "\n";
  s += "\n";
  s += "Compiler stats:\n";
  s += "  [" + p->name + "]\n";
  s += "     base.apk - 1024\n";
  return s;
}

int deviceIdle(Io& io, Phone& ph, const Words& w) {
  // w: dumpsys deviceidle whitelist [+pkg|-pkg|=pkg ...]
  if (w.size() == 3) {
    // Names are printed in list order. One that has no package in the description still appears,
    // with uid 0.
    for (const auto& name : ph.deviceIdleWhitelist) {
      const Package* p = ph.package(name);
      io.out("user," + name + "," + std::to_string(p ? p->uid : 0) + "\n");
    }
    return 0;
  }
  auto& list = ph.deviceIdleWhitelist;
  // Arguments take effect one by one. If a later one has a wrong prefix, the 255 ends the loop but
  // the changes made by the earlier ones remain.
  for (size_t i = 3; i < w.size(); ++i) {
    const std::string& arg = w[i];
    // An argument made only of the prefix gives an empty name. An empty argument is fine too: its
    // arg[0] reads as the zero character and falls through to the prefix error.
    std::string name = arg.size() > 1 ? arg.substr(1) : std::string();
    bool listed = std::find(list.begin(), list.end(), name) != list.end();
    if (arg[0] == '+') {
      if (!ph.package(name)) {
        io.out("Unknown package: " + name + "\n");
      } else {
        // Adding a name twice keeps one entry but still reports "Added". Removing a name that is
        // not listed prints nothing, and the status stays 0.
        if (!listed) list.push_back(name);
        io.out("Added: " + name + "\n");
      }
    } else if (arg[0] == '-') {
      if (listed) {
        list.erase(std::find(list.begin(), list.end(), name));
        io.out("Removed: " + name + "\n");
      }
    } else if (arg[0] == '=') {
      io.out(std::string(listed ? "true" : "false") + "\n");
    } else {
      io.out("Package must be prefixed with +, -, or =: " + arg + "\n");
      return 255;
    }
  }
  return 0;
}

int dumpsys(Io& io, Phone& ph, const Words& w) {
  // Verbatim answers win over generated ones.
  auto verbatim = ph.dumps.find(joinWords(w, 1));
  if (verbatim != ph.dumps.end()) {
    io.out(verbatim->second);
    return 0;
  }
  if (w.size() == 3 && w[1] == "package") {
    io.out(dumpPackage(ph, w[2]));
    return 0;
  }
  if (w.size() == 2 && w[1] == "device_policy") {
    io.out(dumpDevicePolicy(ph));
    return 0;
  }
  if (w.size() == 2 && w[1] == "account") {
    io.out(dumpAccounts(ph));
    return 0;
  }
  if (w.size() >= 3 && w[1] == "deviceidle" && w[2] == "whitelist") return deviceIdle(io, ph, w);
  return notImitated(io, w);
}

// ---- pm / cmd package ---------------------------------------------------------------------

// Drops "--user N" (only user 0 is imitated) and returns the remaining words after the verb.
Words withoutUser(const Words& w, size_t from) {
  Words rest;
  for (size_t i = from; i < w.size(); ++i) {
    // The value after "--user" is skipped without being looked at. A "--user" that ends the
    // command has no value and stays in the result as an ordinary word.
    if (w[i] == "--user" && i + 1 < w.size()) {
      ++i;
      continue;
    }
    rest.push_back(w[i]);
  }
  return rest;
}

int pmList(Io& io, const Phone& ph, const Words& args) {
  bool showPath = false, disabledOnly = false, enabledOnly = false, systemOnly = false, thirdOnly = false;
  bool showUid = false, showVersion = false, showInstaller = false;
  // The first word that is not an option becomes the filter; further ones are ignored. It is
  // matched as a substring, so "com.x" also lists "com.xy".
  std::string filter;
  for (const auto& a : args) {
    if (a == "-f") showPath = true;
    else if (a == "-d") disabledOnly = true;
    else if (a == "-e") enabledOnly = true;
    else if (a == "-s") systemOnly = true;
    else if (a == "-3") thirdOnly = true;
    else if (a == "-U") showUid = true;
    else if (a == "-i") showInstaller = true;
    else if (a == "--show-versioncode") showVersion = true;
    else if (a == "-u" || a == "-a" || a == "-l") continue;
    else if (!a.empty() && a[0] == '-') {
      io.err("Error: Unknown option: " + a + "\n");
      return 255;
    } else if (filter.empty()) filter = a;
  }
  for (const auto& p : ph.packages) {
    if (!filter.empty() && p.name.find(filter) == std::string::npos) continue;
    bool disabled = isDisabledState(p.enabled);
    // Each option only removes packages. Giving -d together with -e, or -s together with -3,
    // therefore lists nothing, because each package fails one of the two.
    if ((disabledOnly && !disabled) || (enabledOnly && disabled)) continue;
    if ((systemOnly && !p.system) || (thirdOnly && p.system)) continue;
    // The parts come in a fixed order whatever the order of the options. With -f and -U an app
    // com.x of uid 10060 prints "package:/data/app/com.x-1/base.apk=com.x uid:10060".
    std::string line = "package:";
    if (showPath) line += codePath(p) + "/base.apk=";
    line += p.name;
    if (showVersion) line += " versionCode:" + std::to_string(p.versionCode);
    if (showInstaller) line += "  installer=null";
    if (showUid) line += " uid:" + std::to_string(p.uid);
    io.out(line + "\n");
  }
  return 0;
}

int pmGrant(Io& io, Phone& ph, const Words& w, bool grant) {
  // Index 2 skips the command and its verb. Exactly two words must remain after "--user N" is
  // dropped, the package and the permission.
  Words args = withoutUser(w, 2);
  if (args.size() != 2) {
    io.err("Error: no package or permission specified\n");
    return 255;
  }
  const std::string& name = args[0];
  const std::string& perm = args[1];
  Package* p = ph.package(name);
  if (!p) return javaException(io, ph, w[1], "java.lang.IllegalArgumentException: Unknown package: " + name);
  // Permission names are not looked up in a table; a name without a dot is the one kind reported
  // as unknown.
  if (perm.find('.') == std::string::npos) {
    return javaException(io, ph, w[1], "java.lang.IllegalArgumentException: Unknown permission: " + perm);
  }
  // Checked only when the description lists the requested permissions, and for revoke as well as
  // for grant.
  if (p->requestedPermissions &&
      std::find(p->requestedPermissions->begin(), p->requestedPermissions->end(), perm) == p->requestedPermissions->end()) {
    return javaException(io, ph, w[1],
                         "java.lang.SecurityException: Package " + name + " has not requested permission " + perm);
  }
  auto& granted = p->grantedPermissions;
  auto it = std::find(granted.begin(), granted.end(), perm);
  // Granting twice or revoking what was not granted changes nothing and still succeeds, so the
  // list never gains a duplicate here.
  if (grant && it == granted.end()) granted.push_back(perm);
  if (!grant && it != granted.end()) granted.erase(it);
  return 0;
}

int pmSetEnabled(Io& io, Phone& ph, const Words& w, int state) {
  Words args = withoutUser(w, 2);
  if (args.empty()) {
    io.err("Error: no package or component specified\n");
    return 255;
  }
  const std::string& target = args[0];
  // An empty expansion means that the target has no '/', so the whole package is meant; otherwise
  // a single component is. The distinction decides which name is looked up and what is changed.
  std::string component = expandComponent(target);
  Package* p = ph.package(component.empty() ? target : packageOf(component));
  if (!p) {
    return javaException(io, ph, w[1],
                         "java.lang.IllegalArgumentException: Unknown package: " + (component.empty() ? target : packageOf(component)));
  }
  if (component.empty()) {
    p->enabled = state;
    io.out("Package " + target + " new state: " + enabledStateName(state) + "\n");
    return 0;
  }
  // The list holds full class names, so the expanded form is cut: "com.x/.R" becomes
  // "com.x/com.x.R" and is stored as "com.x.R". amBroadcast looks up the same form.
  std::string cls = component.substr(component.find('/') + 1);
  auto& disabled = p->disabledComponents;
  auto it = std::find(disabled.begin(), disabled.end(), cls);
  // A component has no state number of its own, only its place in the list. The three disabled
  // states all add it, while "enable" and "default-state" both take it out.
  if (isDisabledState(state) && it == disabled.end()) disabled.push_back(cls);
  if (!isDisabledState(state) && it != disabled.end()) disabled.erase(it);
  io.out("Component {" + component + "} new state: " + enabledStateName(state) + "\n");
  return 0;
}

int pmUninstall(Io& io, Phone& ph, const Words& w) {
  Words args = withoutUser(w, 2);
  // "-k" is accepted and has no effect, because the package's entry is removed as a whole either
  // way.
  args.erase(std::remove(args.begin(), args.end(), std::string("-k")), args.end());
  if (args.empty()) {
    io.err("Error: package name not specified\n");
    return 255;
  }
  const std::string& name = args[0];
  Package* p = ph.package(name);
  if (!p) {
    io.out("Failure [not installed for 0]\n");
    return 1;
  }
  // The stored owner may be in short form, so it is expanded before its package is compared. The
  // test precedes the one for system apps, so a system app that is also the owner gets the
  // device-policy failure.
  if (!ph.deviceOwner.empty() && packageOf(expandComponent(ph.deviceOwner)) == name) {
    io.out("Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]\n");
    return 1;
  }
  if (p->system) {
    io.out("Failure [DELETE_FAILED_INTERNAL_ERROR]\n");
    return 1;
  }
  // p points into the vector, so its distance from data() is its index. After the erase p must not
  // be used; name belongs to args and stays valid for the whitelist below.
  ph.packages.erase(ph.packages.begin() + (p - ph.packages.data()));
  auto& wl = ph.deviceIdleWhitelist;
  wl.erase(std::remove(wl.begin(), wl.end(), name), wl.end());
  io.out("Success\n");
  return 0;
}

int pm(Io& io, Phone& ph, const Words& w) {
  // w[0] is "pm" (or "package" after "cmd").
  if (w.size() < 2) return notImitated(io, w);
  const std::string& verb = w[1];
  // The words after "list packages" are copied, so pmList sees only options and the filter.
  if (verb == "list" && w.size() >= 3 && w[2] == "packages") return pmList(io, ph, Words(w.begin() + 3, w.end()));
  if (verb == "path" && w.size() >= 3) {
    Words args = withoutUser(w, 2);
    const Package* p = args.empty() ? nullptr : ph.package(args[0]);
    // An unknown package gives status 1 with no output at all, so a script can use "pm path" to
    // test whether an app is installed.
    if (!p) return 1;
    io.out("package:" + codePath(*p) + "/base.apk\n");
    return 0;
  }
  // The verbs from here on share two methods that take the wanted outcome as an argument. The
  // numbers passed to pmSetEnabled are those enabledStateName turns into words.
  if (verb == "grant") return pmGrant(io, ph, w, true);
  if (verb == "revoke") return pmGrant(io, ph, w, false);
  if (verb == "enable") return pmSetEnabled(io, ph, w, 1);
  if (verb == "disable") return pmSetEnabled(io, ph, w, 2);
  if (verb == "disable-user") return pmSetEnabled(io, ph, w, 3);
  if (verb == "disable-until-used") return pmSetEnabled(io, ph, w, 4);
  if (verb == "default-state") return pmSetEnabled(io, ph, w, 0);
  if (verb == "uninstall") return pmUninstall(io, ph, w);
  return notImitated(io, w);
}

// "pm install [options] PATH": a file pushed onto the phone before (the way adb installs on phones
// without streamed installs, and what a push and a "pm install" by hand do). The file's name and
// digest pick the install rule as for a streamed install.
int pmInstall(Session& s, Io& io, const std::string& serial, const Words& w, size_t from) {
  Words args = withoutUser(w, from);
  // The path must come last. When the last word is missing, empty or an option, there is no file
  // to install.
  if (args.empty() || args.back().empty() || args.back()[0] == '-') return notImitated(io, w);
  const std::string& path = args.back();
  auto bytes = s.files(serial).read(path);
  if (!bytes) {
    io.err("Error: Unable to open file: " + path + "\n");
    io.err("Consider using a file under /data/local/tmp/\n");
    return 1;
  }
  InstallRequest req;
  // Cuts the directories off: "/data/local/tmp/a.apk" gives "a.apk". A path without '/' is kept
  // whole, because npos + 1 wraps around to 0.
  req.fileName = path.substr(path.rfind('/') + 1);
  req.sha256 = sha256Hex(*bytes);
  req.options.assign(args.begin(), args.end() - 1);
  std::string status = installOnPhone(s, serial, req);
  io.out(status + "\n");
  // rfind with position 0 can match only at the start, so this asks whether the status begins with
  // "Success".
  return status.rfind("Success", 0) == 0 ? 0 : 1;
}

// ---- appops -------------------------------------------------------------------------------

// The operation names of Android 9 and the modes they have when nobody set them.
const std::set<std::string>& appopNames() {
  static const std::set<std::string> names = {
      "COARSE_LOCATION", "FINE_LOCATION", "GPS", "VIBRATE", "READ_CONTACTS", "WRITE_CONTACTS", "READ_CALL_LOG",
      "WRITE_CALL_LOG", "READ_CALENDAR", "WRITE_CALENDAR", "WIFI_SCAN", "POST_NOTIFICATION", "NEIGHBORING_CELLS",
      "CALL_PHONE", "READ_SMS", "WRITE_SMS", "RECEIVE_SMS", "RECEIVE_EMERGECY_SMS", "RECEIVE_MMS",
      "RECEIVE_WAP_PUSH", "SEND_SMS", "READ_ICC_SMS", "WRITE_ICC_SMS", "WRITE_SETTINGS", "SYSTEM_ALERT_WINDOW",
      "ACCESS_NOTIFICATIONS", "CAMERA", "RECORD_AUDIO", "PLAY_AUDIO", "READ_CLIPBOARD", "WRITE_CLIPBOARD",
      "TAKE_MEDIA_BUTTONS", "TAKE_AUDIO_FOCUS", "AUDIO_MASTER_VOLUME", "AUDIO_VOICE_VOLUME", "AUDIO_RING_VOLUME",
      "AUDIO_MEDIA_VOLUME", "AUDIO_ALARM_VOLUME", "AUDIO_NOTIFICATION_VOLUME", "AUDIO_BLUETOOTH_VOLUME",
      "WAKE_LOCK", "MONITOR_LOCATION", "MONITOR_HIGH_POWER_LOCATION", "GET_USAGE_STATS", "MUTE_MICROPHONE",
      "TOAST_WINDOW", "PROJECT_MEDIA", "ACTIVATE_VPN", "WRITE_WALLPAPER", "ASSIST_STRUCTURE", "ASSIST_SCREENSHOT",
      "READ_PHONE_STATE", "ADD_VOICEMAIL", "USE_SIP", "PROCESS_OUTGOING_CALLS", "USE_FINGERPRINT", "BODY_SENSORS",
      "READ_CELL_BROADCASTS", "MOCK_LOCATION", "READ_EXTERNAL_STORAGE", "WRITE_EXTERNAL_STORAGE", "TURN_SCREEN_ON",
      "GET_ACCOUNTS", "RUN_IN_BACKGROUND", "AUDIO_ACCESSIBILITY_VOLUME", "READ_PHONE_NUMBERS",
      "REQUEST_INSTALL_PACKAGES", "PICTURE_IN_PICTURE", "INSTANT_APP_START_FOREGROUND", "ANSWER_PHONE_CALLS",
      "RUN_ANY_IN_BACKGROUND", "CHANGE_WIFI_STATE", "REQUEST_DELETE_PACKAGES", "BIND_ACCESSIBILITY_SERVICE",
      "ACCEPT_HANDOVER", "MANAGE_IPSEC_TUNNELS", "START_FOREGROUND", "BLUETOOTH_SCAN"};
  return names;
}

// Asked only when "appops get" names an operation the package has no stored mode for. Storing a
// mode with "set" takes precedence over this table from then on.
std::string defaultAppopMode(const std::string& op) {
  if (op == "WRITE_SETTINGS" || op == "SYSTEM_ALERT_WINDOW" || op == "GET_USAGE_STATS" ||
      op == "REQUEST_INSTALL_PACKAGES" || op == "MANAGE_IPSEC_TUNNELS") {
    return "default";
  }
  if (op == "PROJECT_MEDIA" || op == "ACTIVATE_VPN") return "ignore";
  if (op == "MOCK_LOCATION") return "deny";
  return "allow";
}

int appops(Io& io, Phone& ph, const Words& w) {
  if (w.size() < 3 || (w[1] != "get" && w[1] != "set")) return notImitated(io, w);
  Words args = withoutUser(w, 2);
  if (args.empty()) {
    io.err("Error: No UID for null in user 0\n");
    return 255;
  }
  Package* p = ph.package(args[0]);
  if (!p) {
    io.err("Error: No UID for " + args[0] + " in user 0\n");
    return 255;
  }
  std::string op = args.size() > 1 ? args[1] : std::string();
  // A name outside the built-in set is still accepted when the package already has a mode for it,
  // so a description can introduce operations of its own.
  if (!op.empty() && !appopNames().count(op) && !p->appops.count(op)) {
    io.err("Error: Unknown operation string: " + op + "\n");
    return 255;
  }
  if (w[1] == "set") {
    if (op.empty() || args.size() < 3) {
      io.err("Error: Mode not specified.\n");
      return 255;
    }
    const std::string& mode = args[2];
    static const std::set<std::string> modes = {"allow", "ignore", "deny", "default", "foreground"};
    if (!modes.count(mode)) {
      io.err("Error: Mode " + mode + " is not valid\n");
      return 255;
    }
    // "default" is stored like the other modes rather than clearing the entry. A later "get" of
    // that operation prints "OP: default", not "No operations."
    p->appops[op] = mode;
    return 0;
  }
  if (!op.empty()) {
    auto it = p->appops.find(op);
    if (it == p->appops.end()) {
      io.out("No operations.\n");
      io.out("Default mode: " + defaultAppopMode(op) + "\n");
    } else {
      io.out(op + ": " + it->second + "\n");
    }
    return 0;
  }
  if (p->appops.empty()) {
    io.out("No operations.\n");
    return 0;
  }
  for (const auto& [name, mode] : p->appops) io.out(name + ": " + mode + "\n");
  return 0;
}

// ---- dpm ----------------------------------------------------------------------------------

int dpmUsageError(Io& io, const std::string& message) {
  io.err("usage: dpm [subcommand] [options]\n");
  io.err("usage: dpm set-active-admin [ --user <USER_ID> | current ] <COMPONENT>\n");
  io.err("usage: dpm set-device-owner [ --user <USER_ID> | current *EXPERIMENTAL* ] [ --name <NAME> ] <COMPONENT>\n");
  io.err("usage: dpm set-profile-owner [ --user <USER_ID> | current ] [ --name <NAME> ] <COMPONENT>\n");
  io.err("usage: dpm remove-active-admin [ --user <USER_ID> | current ] [ --name <NAME> ] <COMPONENT>\n");
  io.err("\n");
  io.err("Error: " + message + "\n");
  return 0;  // dpm reports argument errors and still exits 0
}

int dpm(Io& io, Phone& ph, const Words& w) {
  if (w.size() < 2 || w[1] != "set-device-owner") return notImitated(io, w);
  std::string name;
  std::string target;
  // Options and the component may come in either order. The value of "--user" is skipped, the last
  // "--name" wins, and a second bare word is an error.
  for (size_t i = 2; i < w.size(); ++i) {
    if (w[i] == "--user" && i + 1 < w.size()) {
      ++i;
    } else if (w[i] == "--name" && i + 1 < w.size()) {
      name = w[++i];
    } else if (target.empty()) {
      target = w[i];
    } else {
      return dpmUsageError(io, "Too many arguments");
    }
  }
  if (target.empty()) return dpmUsageError(io, "Must provide a component name");
  std::string component = expandComponent(target);
  if (component.empty()) return dpmUsageError(io, "Invalid component " + target);
  // Only the package has to exist; the class is not checked, because a description does not list
  // an app's receivers.
  if (!ph.package(packageOf(component))) return dpmUsageError(io, "Unknown admin: ComponentInfo{" + component + "}");
  // These two refusals return 1, unlike the argument errors above, which return 0. A test that
  // sets an owner needs a description without an owner and without accounts.
  if (!ph.deviceOwner.empty()) {
    io.err("java.lang.IllegalStateException: Trying to set the device owner, but device owner is already set.\n");
    return 1;
  }
  if (!ph.accounts.empty()) {
    io.err("java.lang.IllegalStateException: Not allowed to set the device owner because there are already some "
           "accounts on the device\n");
    return 1;
  }
  // Stored as typed, so readers must expand it before comparing. From here on pmUninstall refuses
  // to remove this package.
  ph.deviceOwner = target;
  ph.deviceOwnerName = name;
  io.out("Success: Device owner set to package ComponentInfo{" + component + "}\n");
  io.out("Active admin set to component {" + component + "}\n");
  return 0;
}

// ---- am broadcast -------------------------------------------------------------------------

int amBroadcast(Session& s, Io& io, Phone& ph, const Words& w) {
  std::string action, component, data, type, flags;
  std::vector<std::string> categories;
  bool extras = false;
  // Extras that take a key and a value; "--esn" takes a key only.
  static const std::set<std::string> keyValue = {"--es", "--ez", "--ei", "--el", "--ef", "--eu", "--ecn", "--eia",
                                                 "--eial", "--ela", "--elal", "--efa", "--efal", "--esa", "--esal",
                                                 "-e"};
  for (size_t i = 2; i < w.size(); ++i) {
    const std::string& a = w[i];
    // Tells whether n more words follow the option at i, and prints the exception itself when they
    // do not; the caller only returns 255. With four words, an "-a" at index 3 fails, since 3 + 1
    // is not below 4.
    auto need = [&](size_t n) -> bool {
      if (i + n < w.size()) return true;
      javaException(io, ph, "broadcast", "java.lang.IllegalArgumentException: Argument expected after \"" + a + "\"");
      return false;
    };
    if (a == "-a") {
      if (!need(1)) return 255;
      action = w[++i];
    } else if (a == "-n") {
      if (!need(1)) return 255;
      component = w[++i];
    } else if (a == "-d") {
      if (!need(1)) return 255;
      data = w[++i];
    } else if (a == "-t") {
      if (!need(1)) return 255;
      type = w[++i];
    } else if (a == "-c") {
      if (!need(1)) return 255;
      categories.push_back(w[++i]);
    } else if (a == "-f") {
      if (!need(1)) return 255;
      flags = w[++i];
    } else if (keyValue.count(a)) {
      if (!need(2)) return 255;
      // The key and value are skipped and only their presence is remembered. They end up as "(has
      // extras)" in the printed intent and play no part in choosing an answer.
      i += 2;
      extras = true;
    } else if (a == "--esn") {
      if (!need(1)) return 255;
      ++i;
      extras = true;
    } else if (a == "--user" || a == "--receiver-permission") {
      if (!need(1)) return 255;
      ++i;
    } else if (!a.empty() && a[0] == '-') {
      // Flag options without a value (--include-stopped-packages, --receiver-foreground, ...).
      continue;
    } else {
      return notImitated(io, w);
    }
  }
  // Expanded once, so the printed intent, the package check and the match with the scripted
  // answers start from the same form. An empty result for a given component means that it had no
  // '/'.
  std::string full = component.empty() ? std::string() : expandComponent(component);
  if (!component.empty() && full.empty()) {
    return javaException(io, ph, "broadcast", "java.lang.IllegalArgumentException: Bad component name: " + component);
  }

  std::string intent = "Intent {";
  if (!action.empty()) intent += " act=" + action;
  if (!categories.empty()) {
    intent += " cat=[";
    for (size_t i = 0; i < categories.size(); ++i) intent += (i ? "," : "") + categories[i];
    intent += "]";
  }
  if (!data.empty()) intent += " dat=" + data;
  if (!type.empty()) intent += " typ=" + type;
  intent += " flg=0x400000";
  if (!full.empty()) intent += " cmp=" + shortComponent(full);
  if (extras) intent += " (has extras)";
  intent += " }";
  io.out("Broadcasting: " + intent + "\n");

  // A receiver answers only when its app is there and switched on.
  bool reachable = true;
  // A broadcast without a component has no single receiver to check and stays reachable.
  if (!full.empty()) {
    const Package* p = ph.package(packageOf(full));
    std::string cls = full.substr(full.find('/') + 1);
    // The null test must come first, since the other two read the package. A disabled app and a
    // disabled class both keep the broadcast from being answered.
    reachable = p && !isDisabledState(p->enabled) &&
                std::find(p->disabledComponents.begin(), p->disabledComponents.end(), cls) == p->disabledComponents.end();
  }
  int result = 0;
  std::optional<std::string> answerData;
  if (reachable) {
    for (size_t i = 0; i < ph.broadcasts.size(); ++i) {
      const BroadcastAnswer& b = ph.broadcasts[i];
      if (b.action != action) continue;
      // Both sides are in expanded form, so ".R" and the full class name match. An answer that
      // names a component does not match a broadcast sent without one.
      if (!b.component.empty() && expandComponent(b.component) != full) continue;
      // Counts are kept per phone and position in the list, so two answers for the same action are
      // counted separately.
      std::string key = "broadcast " + ph.serial + " " + std::to_string(i);
      // A used-up answer is passed over, not the end of the search. With times 1 on the first
      // match and none on the second, the first broadcast gets the first answer and later ones get
      // the second.
      if (b.times && s.used(key) >= *b.times) continue;
      s.use(key);
      result = b.result;
      answerData = b.data;
      break;
    }
  }
  // An unreachable receiver and a broadcast without a matching answer both end here with result=0
  // and no data. The command's status is 0 as well, so a caller has to read the result from this
  // line.
  std::string line = "Broadcast completed: result=" + std::to_string(result);
  if (answerData) line += ", data=\"" + *answerData + "\"";
  io.out(line + "\n");
  return 0;
}

// ---- the shell ----------------------------------------------------------------------------

bool isBuiltin(const std::string& word) {
  return word == "echo" || word == "true" || word == "false" || word == "exit" || word == "sleep" || word == "getprop";
}

int runCommand(Session& s, Io& io, const std::string& serial, const Words& w) {
  // Looked up again for each command instead of once for the script, so a phone that is no longer
  // there gives an error instead of a null access.
  Phone* ph = s.phone(serial);
  if (!ph) {
    io.err("phonesim: phone " + serial + " is no longer in the description\n");
    return 255;
  }
  const std::string& cmd = w[0];
  // Outside Android proper (recovery, sideload) only the shell's own commands exist.
  if (ph->state != "device" && !isBuiltin(cmd)) {
    io.err("/system/bin/sh: " + cmd + ": not found\n");
    return 127;
  }
  if (cmd == "true") return 0;
  if (cmd == "false") return 1;
  if (cmd == "echo") {
    io.out(joinWords(w, 1) + "\n");
    return 0;
  }
  if (cmd == "sleep") {
    long long seconds = 0;
    try {
      // stoll reads leading digits, so "5s" waits 5 seconds. It throws on text without a number or
      // one out of range, and both become the error below.
      seconds = w.size() > 1 ? std::stoll(w[1]) : 0;
    } catch (const std::exception&) {
      io.err("sleep: invalid number '" + (w.size() > 1 ? w[1] : std::string()) + "'\n");
      return 1;
    }
    // Output of earlier commands is passed on before the pause, so that a reader sees it while the
    // phone sleeps.
    io.flush();
    s.pause(seconds * 1000);
    return 0;
  }
  if (cmd == "getprop") return getprop(io, *ph, w);
  if (cmd == "dumpsys") {
    if (w.size() < 2) return notImitated(io, w);
    return dumpsys(io, *ph, w);
  }
  // Installs are caught before the general pm lines because they need the session and the serial,
  // which pm does not receive. The last argument is where the options start, one word later in the
  // "cmd package" form.
  if (cmd == "pm" && w.size() >= 2 && w[1] == "install") return pmInstall(s, io, serial, w, 2);
  if (cmd == "cmd" && w.size() >= 3 && w[1] == "package" && w[2] == "install") return pmInstall(s, io, serial, w, 3);
  if (cmd == "pm") return pm(io, *ph, w);
  // Dropping "cmd" leaves "package" as the first word and the verb at index 1, the same places as
  // in a plain pm command.
  if (cmd == "cmd" && w.size() >= 2 && w[1] == "package") return pm(io, *ph, Words(w.begin() + 1, w.end()));
  if (cmd == "appops") return appops(io, *ph, w);
  if (cmd == "cmd" && w.size() >= 2 && w[1] == "appops") return appops(io, *ph, Words(w.begin() + 1, w.end()));
  if (cmd == "dpm") return dpm(io, *ph, w);
  if (cmd == "am") {
    if (w.size() >= 2 && w[1] == "broadcast") return amBroadcast(s, io, *ph, w);
    return notImitated(io, w);
  }
  io.err("/system/bin/sh: " + cmd + ": not found\n");
  return 127;
}

}  // namespace

int runOnPhone(Session& s, Io& io, const std::string& serial, const std::string& script) {
  ShScript parsed = parseSh(script);
  // A script that cannot be parsed runs none of its commands; 2 is the status shells use for a
  // syntax error.
  if (!parsed.error.empty()) {
    io.err("/system/bin/sh: phonesim: " + parsed.error + "\n");
    return 2;
  }
  int status = 0;
  for (const ShCommand& c : parsed.commands) {
    // A skipped command leaves the status as it was. In "false && a || b" the status is 1, a is
    // skipped, and b runs because the status is still 1.
    if (c.link == ShCommand::Link::ifOk && status != 0) continue;
    if (c.link == ShCommand::Link::ifFailed && status == 0) continue;
    // Handled before the rules, so a rule cannot replace "exit". Without a number the script ends
    // with the status of the last command that ran.
    if (c.words[0] == "exit") {
      if (c.words.size() > 1) {
        try {
          // An exit status has eight bits: "exit 256" gives 0 and "exit -1" gives 255.
          status = std::stoi(c.words[1]) & 0xff;
        } catch (const std::exception&) {
          io.err("/system/bin/sh: exit: " + c.words[1] + ": bad number\n");
          status = 2;
        }
      }
      return status;
    }
    Words words = c.words;
    // Rules for shell commands are written with "shell" as their first word, so it is put in front
    // for the match only; the command itself runs without it.
    words.insert(words.begin(), "shell");
    if (const Rule* rule = takeRule(s, words, serial)) {
      // Copied before applyRule is called, so nothing is read through the rule pointer afterwards.
      const bool unplug = rule->unplug;
      std::optional<int> replaced = applyRule(s, io, *rule, serial);
      if (unplug) {
        // The link to the phone is gone: what was printed stays, nothing more runs.
        io.cableOut();
        return 1;
      }
      // A value means that the rule answered in place of the command, and following "&&" and "||"
      // links see its status. An empty one lets the real command run below.
      if (replaced) {
        status = *replaced;
        continue;
      }
    }
    status = runCommand(s, io, serial, c.words);
  }
  return status;
}

std::string installOnPhone(Session& s, const std::string& serial, const InstallRequest& request) {
  Phone* ph = s.phone(serial);
  if (!ph) return "Failure [INSTALL_FAILED_INTERNAL_ERROR: phonesim lost the phone]";
  const InstallRule* rule = nullptr;
  for (size_t i = 0; i < ph->installs.size(); ++i) {
    // Rules are tried in list order and the first match decides. A name and a digest must both fit
    // when both are given; a rule with neither takes every file.
    const InstallRule& r = ph->installs[i];
    if (!r.file.empty() && !globMatch(r.file, request.fileName)) continue;
    if (!r.sha256.empty() && r.sha256 != request.sha256) continue;
    std::string key = "install " + ph->serial + " " + std::to_string(i);
    if (r.times && s.used(key) >= *r.times) continue;
    // Counted as soon as the rule is chosen, so an install refused by the signature or version
    // checks below also uses up one of its times.
    s.use(key);
    rule = &r;
    break;
  }
  if (!rule) return "Failure [INSTALL_FAILED_INVALID_APK: phonesim has no install rule for " + request.fileName + "]";
  // A scripted failure is returned as it is and leaves the phone unchanged. So does a success
  // without a package, which reports the status but installs nothing.
  if (rule->result.rfind("Success", 0) != 0 || !rule->package) return rule->result;

  const Package& incoming = *rule->package;
  auto has = [&](const char* option) {
    return std::find(request.options.begin(), request.options.end(), option) != request.options.end();
  };
  Package* existing = ph->package(incoming.name);
  if (existing) {
    if (has("-R")) {
      return "Failure [INSTALL_FAILED_ALREADY_EXISTS: Attempt to re-install " + incoming.name +
             " without first uninstalling.]";
    }
    // Compared as sets, so the order and repetition of certificates do not matter. When either
    // side lists none, the check is passed over and the update goes on.
    std::set<std::string> before(existing->signatures.begin(), existing->signatures.end());
    std::set<std::string> after(incoming.signatures.begin(), incoming.signatures.end());
    if (!before.empty() && !after.empty() && before != after) {
      return "Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: Package " + incoming.name +
             " signatures do not match previously installed version; ignoring!]";
    }
    // Only a lower version is refused: 4 over 5 fails unless "-d" is given, while 5 over 5 is an
    // ordinary reinstall.
    if (incoming.versionCode < existing->versionCode && !has("-d")) return "Failure [INSTALL_FAILED_VERSION_DOWNGRADE]";
    // An update keeps what the user and the shell set: permissions, app-ops, enabled states.
    Package updated = incoming;
    // The uid stays the same across an update, even if the rule's package names another one.
    updated.uid = existing->uid;
    updated.enabled = existing->enabled;
    updated.disabledComponents = existing->disabledComponents;
    updated.grantedPermissions = existing->grantedPermissions;
    updated.appops = existing->appops;
    *existing = updated;
  } else {
    Package fresh = incoming;
    int uid = 10059;
    // The new uid is one above the highest in use, and at least 10060: with 10061 as the highest,
    // the app gets 10062. A uid given in the rule's package is kept.
    for (const auto& p : ph->packages) uid = std::max(uid, p.uid);
    if (fresh.uid == 0) fresh.uid = uid + 1;
    ph->packages.push_back(fresh);
  }
  return rule->result;
}

}  // namespace phonesim
