#pragma once
// The phones a phonesim description holds, read strictly from JSON (unknown keys and wrong types
// are errors that name their place, so a typo in a test's description never passes silently) and
// written back in the same form, which is what the state file keeps between calls.
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace phonesim {

using nlohmann::json;

// A description that cannot be used: the text names the key, e.g.
// "phones[0].packages[1].version_code: expected an integer".
struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Package {
  std::string name;
  std::string versionName;
  int64_t versionCode = 1;
  // The certificate short forms the package manager prints ("signatures:[1a2b3c4d]"), given
  // directly or computed from DER certificates given in Base64.
  std::vector<std::string> signatures;
  std::vector<std::string> certificates;  // Base64 DER, kept so the state file round-trips
  int signatureScheme = 2;
  int enabled = 0;  // Android's enabled-state number: 0 default, 1 enabled, 2/3/4 disabled
  std::vector<std::string> disabledComponents;  // full class names
  std::vector<std::string> grantedPermissions;
  std::optional<std::vector<std::string>> requestedPermissions;  // absent: every grant is allowed
  std::map<std::string, std::string> appops;                     // operation name -> mode word
  bool system = false;
  int uid = 0;  // 0: assigned from the package's place in the list
};

struct Account {
  std::string name;
  std::string type;
};

// A scripted broadcast answer. Applies to broadcasts whose action (and component, when given)
// match; with "times" only to that many of them, then the next matching answer is used.
struct BroadcastAnswer {
  std::string action;
  std::string component;  // empty: any; matched after expanding ".Class" forms
  int result = 0;
  std::optional<std::string> data;
  std::optional<int> times;
};

// What installing a file does. Matched on the file's base name (glob) and/or its SHA-256.
struct InstallRule {
  std::string file;    // glob on the base name; empty: any
  std::string sha256;  // lowercase hex; empty: any
  std::optional<Package> package;  // what the file holds; installed on success
  std::string result = "Success";  // the package manager's status line: "Success" or "Failure [...]"
  std::optional<int> times;
};

struct Phone {
  std::string serial;
  std::string state = "device";
  int port = 5037;        // the adb server that holds the phone
  std::string usb;        // devpath as adb prints it, e.g. "usb:1-1"; empty: none
  int transportId = 0;    // 0: assigned from the phone's place in the list
  std::map<std::string, std::string> properties;
  std::vector<Package> packages;
  std::string deviceOwner;  // component as given to dpm, e.g. "com.x/.AdminReceiver"; empty: none
  std::string deviceOwnerName;
  std::vector<Account> accounts;
  std::vector<std::string> deviceIdleWhitelist;
  std::map<std::string, std::string> dumps;  // verbatim dumpsys answers keyed by "service args..."
  std::vector<BroadcastAnswer> broadcasts;
  std::vector<InstallRule> installs;
  std::string logcat;

  const Package* package(const std::string& name) const;
  Package* package(const std::string& name);
  std::string prop(const std::string& key) const;  // "" when unset
  int sdk() const;                                  // ro.build.version.sdk, 28 when unreadable
};

// A scripted answer or delay for a command. "args" is a list of globs matched against the
// leading words of the command: the adb arguments after the global options, or, for commands run
// by the phone's shell, "shell" followed by the words of that command.
struct Rule {
  std::vector<std::string> args;
  std::string serial;  // empty: any phone
  int64_t delayMs = 0;
  bool hang = false;
  // The cable comes out as the command starts: the phone leaves adb's list for good.
  bool unplug = false;
  std::optional<std::string> out;
  std::optional<std::string> err;
  std::optional<int> exit;
  std::optional<int> times;

  bool replaces() const { return out || err || exit; }
};

struct ServerSetup {
  bool running = false;     // already running when the first call comes
  bool startFails = false;  // starting it fails
};

struct Config {
  bool persist = true;
  std::map<int, ServerSetup> servers;
  std::vector<Phone> phones;
  std::vector<Rule> rules;
};

Config parseConfig(const json& j);
std::vector<Phone> parsePhones(const json& j, const std::string& where);
json phoneJson(const Phone& p);
json packageJson(const Package& p);

// Java's Arrays.hashCode of the certificate bytes in hexadecimal: the short form in which the
// package manager prints a signing certificate.
std::string signatureShortForm(const std::string& der);
std::optional<std::string> base64Decode(const std::string& text);

// Shell-style glob: '*' any run, '?' one character; everything else literal.
bool globMatch(const std::string& pattern, const std::string& text);

// "pkg/.Cls" -> "pkg/pkg.Cls"; "pkg/Cls" unchanged. Empty when the text has no '/'.
std::string expandComponent(const std::string& component);

}  // namespace phonesim
