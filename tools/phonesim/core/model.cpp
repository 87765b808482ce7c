/*
 * Turns the JSON description into Config, Phone, Package and Rule values and turns phones back
 * into JSON. parseConfig is the widest entry point; it hands the phone list to parsePhones, which
 * parses each phone and then fills in the numbers that depend on list position. Every object goes
 * through a Reader, which records the keys asked for, so finish must come after the last read. Bad
 * input leaves as a ConfigError naming the place. The JSON writers use the parsers' key names, so
 * a new field has to be added on both sides. The remaining functions are small lookups, codecs and
 * matchers.
 */
#include "model.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

namespace phonesim {

namespace {

// Reads one JSON object strictly: every key must be read by someone, and every value must have
// the expected type; failures name the place in the description.
class Reader {
 public:
  // Keeps only a reference to j, so the JSON must outlive the Reader.
  Reader(const json& j, std::string where) : j_(j), where_(std::move(where)) {
    if (!j_.is_object()) fail("", "expected an object");
  }

  [[noreturn]] void fail(const std::string& key, const std::string& what) const {
    throw ConfigError(place(key) + ": " + what);
  }

  // Builds the dotted path used in messages: where "phones[0]" and key "port" give
  // "phones[0].port". At the top level where_ is empty and the key stands alone.
  std::string place(const std::string& key) const {
    if (key.empty()) return where_.empty() ? std::string("the description") : where_;
    return where_.empty() ? key : where_ + "." + key;
  }

  // Marks the key as known even when it is absent, and treats null as absent, so callers fall back
  // to their default for both. The pointer refers into the JSON given to the constructor.
  const json* get(const std::string& key) {
    seen_.insert(key);
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  std::optional<std::string> optStr(const std::string& key) {
    const json* v = get(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) fail(key, "expected a string");
    return v->get<std::string>();
  }

  std::string str(const std::string& key, std::string def = {}) { return optStr(key).value_or(std::move(def)); }

  std::string required(const std::string& key) {
    // An empty string is refused just like a missing key.
    auto v = optStr(key);
    if (!v || v->empty()) fail(key, "missing (a non-empty string is needed)");
    return *v;
  }

  std::optional<int64_t> optInt(const std::string& key) {
    const json* v = get(key);
    if (!v) return std::nullopt;
    // A number written as 1.0 is a float to the JSON library and fails here.
    if (!v->is_number_integer()) fail(key, "expected an integer");
    return v->get<int64_t>();
  }

  int64_t integer(const std::string& key, int64_t def) { return optInt(key).value_or(def); }

  std::optional<int> optSmallInt(const std::string& key) {
    auto v = optInt(key);
    if (!v) return std::nullopt;
    // Checked while still 64 bits wide; after the cast an oversized value could no longer be told
    // from a valid one.
    if (*v < INT32_MIN || *v > INT32_MAX) fail(key, "out of range");
    return static_cast<int>(*v);
  }

  bool boolean(const std::string& key, bool def) {
    const json* v = get(key);
    if (!v) return def;
    if (!v->is_boolean()) fail(key, "expected true or false");
    return v->get<bool>();
  }

  std::vector<std::string> strings(const std::string& key) {
    std::vector<std::string> out;
    const json* v = get(key);
    if (!v) return out;
    if (!v->is_array()) fail(key, "expected a list of strings");
    for (const auto& e : *v) {
      if (!e.is_string()) fail(key, "expected a list of strings");
      out.push_back(e.get<std::string>());
    }
    return out;
  }

  std::map<std::string, std::string> stringMap(const std::string& key) {
    std::map<std::string, std::string> out;
    const json* v = get(key);
    if (!v) return out;
    if (!v->is_object()) fail(key, "expected an object of strings");
    for (auto it = v->begin(); it != v->end(); ++it) {
      if (!it.value().is_string()) fail(key + "." + it.key(), "expected a string");
      out[it.key()] = it.value().get<std::string>();
    }
    return out;
  }

  // Calls fn(element, place) for each element of a list of objects.
  template <class F>
  void each(const std::string& key, F fn) {
    const json* v = get(key);
    if (!v) return;
    if (!v->is_array()) fail(key, "expected a list");
    for (size_t i = 0; i < v->size(); ++i) fn((*v)[i], place(key) + "[" + std::to_string(i) + "]");
  }

  // Catches misspelled keys: whatever no getter asked for is an error. A getter called after this
  // would come too late, and its key would already have been refused.
  void finish() const {
    for (auto it = j_.begin(); it != j_.end(); ++it) {
      if (!seen_.count(it.key())) fail(it.key(), "unknown key");
    }
  }

 private:
  const json& j_;
  std::string where_;
  std::set<std::string> seen_;
};

bool hasSpace(const std::string& s) {
  // Control characters count as space too. Taking the character as unsigned keeps UTF-8 bytes
  // above 0x7f from comparing as negative and matching.
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c <= ' '; });
}

Package parsePackage(const json& j, const std::string& where) {
  Reader r(j, where);
  Package p;
  p.name = r.required("name");
  if (hasSpace(p.name)) r.fail("name", "a package name has no white space");
  p.versionName = r.str("version_name");
  p.versionCode = r.integer("version_code", 1);
  p.signatures = r.strings("signatures");
  p.certificates = r.strings("certificates");
  // Each certificate also yields its short form in signatures. The search avoids doubles, both
  // when the description lists the form itself and when JSON written by packageJson, which already
  // holds it, is parsed again.
  for (const auto& cert : p.certificates) {
    auto der = base64Decode(cert);
    if (!der || der->empty()) r.fail("certificates", "expected Base64 DER certificates");
    std::string shortForm = signatureShortForm(*der);
    if (std::find(p.signatures.begin(), p.signatures.end(), shortForm) == p.signatures.end()) {
      p.signatures.push_back(shortForm);
    }
  }
  p.signatureScheme = r.optSmallInt("signature_scheme").value_or(2);
  p.enabled = r.optSmallInt("enabled").value_or(0);
  if (p.enabled < 0 || p.enabled > 4) r.fail("enabled", "expected 0 to 4 (Android's enabled states)");
  p.disabledComponents = r.strings("disabled_components");
  p.grantedPermissions = r.strings("granted_permissions");
  // Set only when the key is present, so an absent list stays distinct from an empty one.
  if (r.get("requested_permissions")) p.requestedPermissions = r.strings("requested_permissions");
  p.appops = r.stringMap("appops");
  p.system = r.boolean("system", false);
  // Zero stands for "not given"; parsePhones replaces it for packages in a phone's list, but not
  // for the package of an install rule.
  p.uid = r.optSmallInt("uid").value_or(0);
  r.finish();
  return p;
}

Phone parsePhone(const json& j, const std::string& where) {
  Reader r(j, where);
  Phone p;
  p.serial = r.required("serial");
  if (hasSpace(p.serial)) r.fail("serial", "adb serials have no white space");
  p.state = r.str("state", "device");
  if (p.state.empty() || p.state.find('\n') != std::string::npos) r.fail("state", "expected one word such as \"device\"");
  p.port = r.optSmallInt("port").value_or(5037);
  if (p.port <= 0 || p.port > 65535) r.fail("port", "expected a TCP port");
  p.usb = r.str("usb");
  // A bare "1-2" becomes "usb:1-2"; a value that already has a colon is kept as written.
  if (!p.usb.empty() && p.usb.find(':') == std::string::npos) p.usb = "usb:" + p.usb;
  p.transportId = r.optSmallInt("transport_id").value_or(0);
  p.properties = r.stringMap("properties");
  // Shorthands for the properties adb and the station read most.
  const std::pair<const char*, const char*> shorthands[] = {
      {"product", "ro.product.name"},         {"model", "ro.product.model"},
      {"device", "ro.product.device"},        {"manufacturer", "ro.product.manufacturer"},
      {"android", "ro.build.version.release"}, {"sdk", "ro.build.version.sdk"},
  };
  // Runs after the properties map is read, so a shorthand wins over the same property given there.
  // Values must be strings: "sdk": "30" is accepted, the number 30 is not.
  for (const auto& [key, prop] : shorthands) {
    if (auto v = r.optStr(key)) p.properties[prop] = *v;
  }
  // emplace leaves an existing entry alone, so these defaults apply only where neither the map nor
  // a shorthand set the property. They have to stay below both.
  p.properties.emplace("ro.serialno", p.serial);
  p.properties.emplace("ro.build.version.release", "9");
  p.properties.emplace("ro.build.version.sdk", "28");
  r.each("packages", [&](const json& e, const std::string& at) { p.packages.push_back(parsePackage(e, at)); });
  std::set<std::string> names;
  for (const auto& pkg : p.packages) {
    // Phone::package returns the first match, so a second entry of the same name could never be
    // reached through it.
    if (!names.insert(pkg.name).second) r.fail("packages", "package " + pkg.name + " is listed twice");
  }
  p.deviceOwner = r.str("device_owner");
  // expandComponent serves only as a check here; the owner is stored in the form it was written.
  if (!p.deviceOwner.empty() && expandComponent(p.deviceOwner).empty()) {
    r.fail("device_owner", "expected a component such as \"com.example/.AdminReceiver\"");
  }
  p.deviceOwnerName = r.str("device_owner_name");
  r.each("accounts", [&](const json& e, const std::string& at) {
    Reader a(e, at);
    Account acc{a.required("name"), a.str("type", "com.google")};
    a.finish();
    p.accounts.push_back(acc);
  });
  p.deviceIdleWhitelist = r.strings("deviceidle_whitelist");
  p.dumps = r.stringMap("dumps");
  r.each("broadcasts", [&](const json& e, const std::string& at) {
    Reader b(e, at);
    BroadcastAnswer ans;
    ans.action = b.required("action");
    ans.component = b.str("component");
    ans.result = b.optSmallInt("result").value_or(0);
    // Stays unset when omitted, which phoneJson preserves by leaving the key out.
    ans.data = b.optStr("data");
    ans.times = b.optSmallInt("times");
    b.finish();
    p.broadcasts.push_back(ans);
  });
  r.each("installs", [&](const json& e, const std::string& at) {
    Reader in(e, at);
    InstallRule rule;
    rule.file = in.str("file");
    rule.sha256 = in.str("sha256");
    // Lower-cased once at parsing, so the digest has one spelling however the description wrote
    // it.
    std::transform(rule.sha256.begin(), rule.sha256.end(), rule.sha256.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The place is passed on, so a fault inside reads like "phones[0].installs[1].package.name".
    if (const json* pkg = in.get("package")) rule.package = parsePackage(*pkg, in.place("package"));
    rule.result = in.str("result", "Success");
    rule.times = in.optSmallInt("times");
    in.finish();
    p.installs.push_back(rule);
  });
  p.logcat = r.str("logcat");
  r.finish();
  return p;
}

Rule parseRule(const json& j, const std::string& where) {
  Reader r(j, where);
  Rule rule;
  rule.args = r.strings("args");
  rule.serial = r.str("serial");
  rule.delayMs = r.integer("delay_ms", 0);
  if (rule.delayMs < 0) r.fail("delay_ms", "cannot be negative");
  rule.hang = r.boolean("hang", false);
  rule.unplug = r.boolean("unplug", false);
  // Optional, so that a rule giving an empty output differs from one that says nothing about it.
  rule.out = r.optStr("stdout");
  rule.err = r.optStr("stderr");
  rule.exit = r.optSmallInt("exit");
  rule.times = r.optSmallInt("times");
  r.finish();
  return rule;
}

}  // namespace

std::vector<Phone> parsePhones(const json& j, const std::string& where) {
  std::vector<Phone> phones;
  if (!j.is_array()) throw ConfigError(where + ": expected a list");
  for (size_t i = 0; i < j.size(); ++i) phones.push_back(parsePhone(j[i], where + "[" + std::to_string(i) + "]"));
  std::set<std::string> serials;
  for (size_t i = 0; i < phones.size(); ++i) {
    if (!serials.insert(phones[i].serial).second) throw ConfigError(where + ": serial " + phones[i].serial + " is listed twice");
    // Position counts from 1, so the third phone gets 3 unless the description chose an id.
    if (phones[i].transportId == 0) phones[i].transportId = static_cast<int>(i) + 1;
    for (size_t k = 0; k < phones[i].packages.size(); ++k) {
      // The index is that of the whole list: the third package gets 10062 even if the first two
      // brought their own uid.
      if (phones[i].packages[k].uid == 0) phones[i].packages[k].uid = 10060 + static_cast<int>(k);
    }
  }
  return phones;
}

Config parseConfig(const json& j) {
  // The empty place makes messages start at the key itself, such as "rules[2].delay_ms".
  Reader r(j, "");
  Config c;
  c.persist = r.boolean("persist", true);
  if (const json* servers = r.get("servers")) {
    if (!servers->is_object()) r.fail("servers", "expected an object keyed by port");
    for (auto it = servers->begin(); it != servers->end(); ++it) {
      int port = 0;
      try {
        size_t used = 0;
        port = std::stoi(it.key(), &used);
        // std::stoi stops at the first character that is no digit, so "5037x" would pass as 5037;
        // comparing the used length turns it into 0, which the range check refuses. Text without a
        // number, or one too large for int, throws and ends up as 0 as well.
        if (used != it.key().size()) port = 0;
      } catch (const std::exception&) {
        port = 0;
      }
      if (port <= 0 || port > 65535) r.fail("servers." + it.key(), "expected a TCP port as the key");
      Reader s(it.value(), "servers." + it.key());
      ServerSetup setup;
      setup.running = s.boolean("running", false);
      setup.startFails = s.boolean("start_fails", false);
      s.finish();
      c.servers[port] = setup;
    }
  }
  if (const json* phones = r.get("phones")) c.phones = parsePhones(*phones, "phones");
  r.each("rules", [&](const json& e, const std::string& at) { c.rules.push_back(parseRule(e, at)); });
  r.finish();
  return c;
}

// Writes what parsePackage reads. The uid is the one assigned by parsePhones, so it no longer
// depends on list position when parsed again.
json packageJson(const Package& p) {
  json j = {{"name", p.name}, {"version_name", p.versionName}, {"version_code", p.versionCode},
            {"signatures", p.signatures}, {"signature_scheme", p.signatureScheme}, {"enabled", p.enabled},
            {"disabled_components", p.disabledComponents}, {"granted_permissions", p.grantedPermissions},
            {"appops", p.appops}, {"system", p.system}, {"uid", p.uid}};
  if (!p.certificates.empty()) j["certificates"] = p.certificates;
  // Written even when the list is empty, since only a missing key means "not given".
  if (p.requestedPermissions) j["requested_permissions"] = *p.requestedPermissions;
  return j;
}

// Writes what parsePhone reads, with the shorthands already folded into properties. A key that
// parsePhone does not ask for would make the result unreadable, because finish refuses it.
json phoneJson(const Phone& p) {
  // Starting from an array makes an empty list come out as [] and not as null.
  json packages = json::array();
  for (const auto& pkg : p.packages) packages.push_back(packageJson(pkg));
  json accounts = json::array();
  for (const auto& a : p.accounts) accounts.push_back({{"name", a.name}, {"type", a.type}});
  json broadcasts = json::array();
  for (const auto& b : p.broadcasts) {
    json e = {{"action", b.action}, {"component", b.component}, {"result", b.result}};
    if (b.data) e["data"] = *b.data;
    if (b.times) e["times"] = *b.times;
    broadcasts.push_back(e);
  }
  json installs = json::array();
  for (const auto& in : p.installs) {
    json e = {{"file", in.file}, {"sha256", in.sha256}, {"result", in.result}};
    if (in.package) e["package"] = packageJson(*in.package);
    if (in.times) e["times"] = *in.times;
    installs.push_back(e);
  }
  return {{"serial", p.serial},
          {"state", p.state},
          {"port", p.port},
          {"usb", p.usb},
          {"transport_id", p.transportId},
          {"properties", p.properties},
          {"packages", packages},
          {"device_owner", p.deviceOwner},
          {"device_owner_name", p.deviceOwnerName},
          {"accounts", accounts},
          {"deviceidle_whitelist", p.deviceIdleWhitelist},
          {"dumps", p.dumps},
          {"broadcasts", broadcasts},
          {"installs", installs},
          {"logcat", p.logcat}};
}

// The pointer goes into the packages vector, so adding or removing packages can leave it dangling.
// Null when no name matches.
const Package* Phone::package(const std::string& name) const {
  for (const auto& p : packages) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

Package* Phone::package(const std::string& name) {
  // Shares the const search; the cast only takes back the const added on this line, as the object
  // itself is not const here.
  return const_cast<Package*>(static_cast<const Phone*>(this)->package(name));
}

std::string Phone::prop(const std::string& key) const {
  auto it = properties.find(key);
  // A missing property and an empty one look the same to the caller.
  return it == properties.end() ? std::string() : it->second;
}

int Phone::sdk() const {
  try {
    // Empty or non-numeric text throws and gives 28, the same level parsePhone fills in by
    // default.
    return std::stoi(prop("ro.build.version.sdk"));
  } catch (const std::exception&) {
    return 28;
  }
}

// The same sum as Java's Arrays.hashCode over a byte array, in hex without leading zeros. Bytes 01
// 02 give 31 * 1 + 1 = 32, then 31 * 32 + 2 = 994, so "3e2".
std::string signatureShortForm(const std::string& der) {
  uint32_t h = 1;
  // Java bytes are signed, so 0xff must add -1; the casts extend the sign whatever char is on the
  // host. The unsigned sum wraps at 32 bits without undefined behaviour.
  for (char c : der) h = 31 * h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", h);
  return buf;
}

// Collects six bits per character and emits a byte once eight are there. "TWE=" gives "M" after
// two characters and "a" after the third; the two bits left over are dropped. Empty text decodes
// to an empty string, not nullopt, so callers that need data must check for that.
std::optional<std::string> base64Decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  size_t padding = 0;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == ' ') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    if (padding) return std::nullopt;  // data after padding
    int v = value(c);
    if (v < 0) return std::nullopt;
    // Old bits run off the top of acc, which does no harm: fewer than eight are still waiting at
    // any time, and those sit at the bottom.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  if (padding > 2) return std::nullopt;
  return out;
}

bool globMatch(const std::string& pattern, const std::string& text) {
  size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Remembers this star and the text position where it starts out matching nothing.
      star = p++;
      mark = t;
    } else if (star != std::string::npos) {
      // After a mismatch the latest star takes one more character and the rest of the pattern is
      // tried again. With "*ab" on "aab", "ab" fails at 0, mark moves to 1, and "ab" fits there.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so only trailing stars may remain: "ab*" matches "ab", "ab?" does not.
  return p == pattern.size();
}

// "com.example/.AdminReceiver" becomes "com.example/com.example.AdminReceiver"; a class without
// the leading dot stays as it is. An empty result means that the slash is missing or that one side
// of it is empty.
std::string expandComponent(const std::string& component) {
  auto slash = component.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == component.size()) return {};
  std::string pkg = component.substr(0, slash);
  std::string cls = component.substr(slash + 1);
  if (cls[0] == '.') cls = pkg + cls;
  return pkg + "/" + cls;
}

}  // namespace phonesim
