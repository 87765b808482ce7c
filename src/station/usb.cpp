#include "station/usb.hpp"

#include <algorithm>
#include <cstdio>
#include <regex>

#include "base/json_read.hpp"
#include "base/text.hpp"

namespace station {

namespace {

// Pads to four digits, so 0x482 becomes "0482".
std::string hex4(std::uint16_t v, bool upper) {
  char buf[8];
  std::snprintf(buf, sizeof buf, upper ? "%04X" : "%04x", static_cast<unsigned>(v));
  return buf;
}

// Changes ASCII letters only, whatever the locale.
std::string upperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An unsigned number in the given base, all of `s` and at most `max`: what Go's ParseUint accepts
// for these fields (no sign, no prefix, no spaces).
bool parseUnsigned(std::string_view s, int base, unsigned long max, unsigned long& out) {
  if (s.empty()) return false;
  unsigned long v = 0;
  for (char c : s) {
    int d = hexDigit(c);
    if (d < 0 || d >= base) return false;
    v = v * static_cast<unsigned long>(base) + static_cast<unsigned long>(d);
    // Checked after each digit, so a long text fails before v can overflow. "10000" in base 16
    // with max 0xFFFF reaches 65536 at its fifth digit and is refused. `out` is written only on
    // success.
    if (v > max) return false;
  }
  out = v;
  return true;
}

const std::regex& instancePattern() {
  static const std::regex re("VID_([0-9A-F]{4})&PID_([0-9A-F]{4})(?:&MI_([0-9A-F]{2}))?",
                             std::regex::icase | std::regex::optimize);
  return re;
}

const std::regex& classPattern() {
  // The word boundary keeps the "Class_" inside "SubClass_" or "DevClass_" from matching; only a
  // class that stands on its own counts.
  static const std::regex re("\\bClass_([0-9A-F]{2})(?:&SubClass_([0-9A-F]{2}))?", std::regex::icase | std::regex::optimize);
  return re;
}

// A JSON field read the way the service's peer writes it: absent or null keeps the zero value.
template <class T>
base::Error readField(const Json& j, const char* key, T& out);

template <>
base::Error readField(const Json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return base::Error(base::cat("bad USB identity: \"", key, "\" is not a text"));
  out = it->get<std::string>();
  return {};
}

template <>
base::Error readField(const Json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_boolean()) return base::Error(base::cat("bad USB identity: \"", key, "\" is not true or false"));
  out = it->get<bool>();
  return {};
}

base::Error readID(const Json& j, const char* key, std::uint16_t& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (auto v = base::jsonInteger<std::uint16_t>(*it)) {
    out = *v;
    return {};
  }
  return base::Error(base::cat("bad USB identity: \"", key, "\" is not a number from 0 to 65535"));
}

base::Error readMI(const Json& j, int& out) {
  auto it = j.find("mi");
  if (it == j.end() || it->is_null()) return {};
  // An interface number is a byte; -1 stands for the device as a whole. Anything else could not
  // be written in an identity's text form, which the driver step reads back.
  if (auto v = base::jsonInteger<int>(*it); v && *v >= -1 && *v <= 0xFF) {
    out = *v;
    return {};
  }
  return base::Error("bad USB identity: \"mi\" is not a number from -1 to 255");
}

// Stops at the first bad field, so `id` may be partly filled on error; both fromJson functions
// then drop it.
base::Error readIdentity(const Json& j, Identity& id) {
  if (!j.is_object()) return base::Error("bad USB identity: not a JSON object");
  if (auto err = readID(j, "vid", id.VID)) return err;
  if (auto err = readID(j, "pid", id.PID)) return err;
  if (auto err = readMI(j, id.MI)) return err;
  if (auto err = readField(j, "name", id.Name)) return err;
  if (auto err = readField(j, "purpose", id.Purpose)) return err;
  return readField(j, "interface_guid", id.InterfaceGUID);
}

bool inTable(std::uint16_t vid, std::uint16_t pid) {
  return std::any_of(watchedUSB.begin(), watchedUSB.end(),
                     [&](const WatchedRow& r) { return r.id.VID == vid && r.id.PID == pid; });
}

Identity row(std::string name, std::uint16_t vid, std::uint16_t pid, std::string purpose = {}) {
  Identity id;
  id.VID = vid;
  id.PID = pid;
  id.MI = -1;
  id.Name = std::move(name);
  id.Purpose = std::move(purpose);
  return id;
}

}  // namespace

// The interface is written in decimal, as ParseIdentity reads it: MI -1 gives "0482:0a9a", MI 1
// gives "0482:0a9a:01".
std::string Identity::String() const {
  std::string s = hex4(VID, false) + ":" + hex4(PID, false);
  if (MI < 0) return s;
  char buf[16];
  std::snprintf(buf, sizeof buf, ":%02d", MI);
  return s + buf;
}

std::string Identity::NotPresentHint() const {
  if (Purpose == "logo") {
    return "Put the logo card in the phone and connect it with the phone switched off, so it starts in logo mode.";
  }
  return "Plug the phone in with its USB cable.";
}

Json Identity::toJson() const {
  Json j = Json::object();
  j["vid"] = VID;
  j["pid"] = PID;
  // Written even when it is -1, because fromJson takes a missing "mi" as interface 0, not as the
  // whole device.
  j["mi"] = MI;
  j["name"] = Name;
  j["purpose"] = Purpose;
  if (!InterfaceGUID.empty()) j["interface_guid"] = InterfaceGUID;
  return j;
}

base::Result<Identity> Identity::fromJson(const Json& j) {
  Identity id;
  id.MI = 0;  // the peer's zero value when "mi" is left out
  if (auto err = readIdentity(j, id)) return err;
  return id;
}

// One flat object: the identity's keys with the state's beside them, which is why fromJson can run
// readIdentity on the same object.
Json IdentityState::toJson() const {
  Json j = Identity::toJson();
  j["present"] = Present;
  j["driver"] = Driver;
  if (!Serial.empty()) j["serial"] = Serial;
  return j;
}

base::Result<IdentityState> IdentityState::fromJson(const Json& j) {
  IdentityState st;
  st.MI = 0;
  if (auto err = readIdentity(j, st)) return err;
  if (auto err = readField(j, "present", st.Present)) return err;
  if (auto err = readField(j, "driver", st.Driver)) return err;
  if (auto err = readField(j, "serial", st.Serial)) return err;
  return st;
}

namespace {
// A new phone model's modes are rows here (the model text names its guide model).
const WatchedRow kWatched[] = {
    {row("Kyocera, debugging off", 0x0482, 0x0a9a), "E4610", Mode::debuggingOff},
    {row("Kyocera, debugging on", 0x0482, 0x0a9b), "E4610", Mode::debuggingOn},
    {row("Kyocera update mode", 0x0482, 0x0a8f), "E4610", Mode::updateMode},
    {row("Kyocera, off and charging", 0x0482, 0x0a8e), "E4610", Mode::offCharging},
    {row("Kyocera logo mode", 0x0482, 0x0aa4, "logo"), "E4610", Mode::logoMode},
    {row("LG Classic, MIDI, debugging off", 0x1004, 0x6348), "L125DL", Mode::debuggingOff},
    {row("LG Classic, MIDI, debugging on", 0x1004, 0x6349), "L125DL", Mode::debuggingOn},
    {row("LG Classic, file transfer", 0x1004, 0x633e), "L125DL", Mode::debuggingOff},
    {row("LG Classic, charge only", 0x1004, 0x631c), "L125DL", Mode::debuggingOff},
    {row("LG Classic, charge only, debugging on", 0x1004, 0x61f9), "L125DL", Mode::debuggingOn},
    {row("LG Classic, off and charging", 0x1004, 0x6300), "L125DL", Mode::offCharging},
    {row("Phone service screen", 0x18d1, 0xd00d), "", Mode::serviceScreen},
};

constexpr std::uint16_t kAndroidVendors[] = {0x18d1, 0x22b8, 0x1004, 0x0bb4, 0x0fce, 0x2717,
                                             0x2a70, 0x2e04, 0x22d9, 0x2d95, 0x1bbb};
}  // namespace

const std::span<const WatchedRow> watchedUSB{kWatched};
const std::span<const std::uint16_t> androidVendors{kAndroidVendors};

// The zero ids are placeholders; presence recognises this entry by its purpose text, so that text
// must stay the same in both places.
Identity unknownPhoneIdentity() { return row("Unknown phone", 0, 0, "unknown_phone"); }

std::vector<Identity> WatchedIdentities() {
  std::vector<Identity> ids;
  ids.reserve(watchedUSB.size() + 1);
  for (const WatchedRow& r : watchedUSB) ids.push_back(r.id);
  ids.push_back(unknownPhoneIdentity());
  return ids;
}

// Judges by exclusion first, then by what the device says it offers, and last by its vendor. A
// vendor outside androidVendors still passes with an MTP, PTP or adb interface, while a listed one
// passes without any.
bool IsUnknownPhone(std::uint16_t vid, std::uint16_t pid, const std::vector<std::string>& compatible) {
  if (vid == 0x0482) return false;  // every Kyocera mode we care about is in the table
  if (inTable(vid, pid)) return false;
  for (const std::string& c : compatible) {
    if (upperCase(c).find("MS_COMP_MTP") != std::string::npos) return true;
    std::smatch m;
    if (!std::regex_search(c, m, classPattern())) continue;
    std::string cls = upperCase(m[1].str());
    if (cls == "06") return true;  // still image (PTP)
    // Class FF is vendor-specific and proves nothing alone, so the subclass must match too:
    // "Class_FF&SubClass_42" passes, a bare "Class_FF" moves on to the next compatible id.
    if (cls == "FF" && m[2].matched && upperCase(m[2].str()) == "42") return true;  // the adb interface
  }
  return std::find(androidVendors.begin(), androidVendors.end(), vid) != androidVendors.end();
}

// Spaces are allowed around the whole text but not around a part. " 0482:0A9A:1 " gives interface
// 1 and the name "USB 0482:0A9A"; without the third part MI is -1.
base::Result<Identity> ParseIdentity(std::string_view text) {
  std::vector<std::string> parts = base::split(base::trimSpace(text), ":");
  if (parts.size() != 2 && parts.size() != 3) {
    return base::Error(base::cat("bad USB identity ", base::quote(text), " — want vid:pid or vid:pid:mi"));
  }
  unsigned long vid = 0, pid = 0, mi = 0;
  if (!parseUnsigned(parts[0], 16, 0xFFFF, vid)) return base::Error(base::cat("bad vendor id in ", base::quote(text)));
  if (!parseUnsigned(parts[1], 16, 0xFFFF, pid)) return base::Error(base::cat("bad product id in ", base::quote(text)));
  Identity id;
  id.VID = static_cast<std::uint16_t>(vid);
  id.PID = static_cast<std::uint16_t>(pid);
  id.Name = "USB " + hex4(id.VID, true) + ":" + hex4(id.PID, true);
  id.MI = -1;
  if (parts.size() == 3) {
    // Decimal, unlike the two ids before it: "10" is interface ten, and "0a" is refused.
    if (!parseUnsigned(parts[2], 10, 0xFF, mi)) return base::Error(base::cat("bad interface number in ", base::quote(text)));
    id.MI = static_cast<int>(mi);
  }
  return id;
}

bool parseInstanceID(std::string_view instanceID, std::uint16_t& vid, std::uint16_t& pid, int& mi) {
  std::match_results<std::string_view::const_iterator> m;
  // Without a match the three outputs keep the caller's values.
  if (!std::regex_search(instanceID.begin(), instanceID.end(), m, instancePattern())) return false;
  unsigned long v = 0, p = 0, i = 0;
  // The results need no check, since the pattern lets through exactly four hex digits.
  parseUnsigned(m[1].str(), 16, 0xFFFF, v);
  parseUnsigned(m[2].str(), 16, 0xFFFF, p);
  vid = static_cast<std::uint16_t>(v);
  pid = static_cast<std::uint16_t>(p);
  mi = -1;
  // Hexadecimal here, so "MI_0A" is interface 10.
  if (m[3].matched && parseUnsigned(m[3].str(), 16, 0xFF, i)) mi = static_cast<int>(i);
  return true;
}

std::string usbSerial(const std::vector<usbNode>& nodes, std::uint16_t vid, std::uint16_t pid) {
  for (const usbNode& n : nodes) {
    // Only the node of the whole device is asked; the nodes of its interfaces are skipped.
    if (n.vid != vid || n.pid != pid || n.mi != -1) continue;
    std::size_t slash = n.instanceID.rfind('\\');
    std::string last = slash == std::string::npos ? n.instanceID : n.instanceID.substr(slash + 1);
    // A segment with "&" is one the system made up because the device reports no usable serial.
    if (!last.empty() && last.find('&') == std::string::npos) return last;
  }
  return {};
}

// Gives one state for each identity, in the order of `ids`, including those that are not plugged
// in.
std::vector<IdentityState> presence(const std::vector<usbNode>& nodes, const std::vector<Identity>& ids) {
  std::vector<IdentityState> out;
  out.reserve(ids.size());
  for (const Identity& id : ids) {
    IdentityState st;
    // Copies just the identity part, so the state's own fields keep their defaults until a node
    // matches.
    static_cast<Identity&>(st) = id;
    if (id.Purpose != "unknown_phone") {
      auto it = std::find_if(nodes.begin(), nodes.end(), [&](const usbNode& n) {
        // An identity with MI -1 accepts any node with its ids, an interface's node included, and
        // the first in the list supplies the driver. The serial is therefore looked up separately,
        // on the whole-device nodes.
        return n.vid == id.VID && n.pid == id.PID && (id.MI < 0 || n.mi == id.MI);
      });
      if (it != nodes.end()) {
        st.Present = true;
        st.Driver = it->service;
        st.Serial = usbSerial(nodes, id.VID, id.PID);
      }
    } else {
      // Several unknown phones still make one entry, taken from the first that fits; its serial is
      // not filled in.
      auto it = std::find_if(nodes.begin(), nodes.end(),
                             [](const usbNode& n) { return IsUnknownPhone(n.vid, n.pid, n.compatible); });
      if (it != nodes.end()) {
        st.Present = true;
        st.Driver = it->service;
      }
    }
    out.push_back(std::move(st));
  }
  return out;
}

base::Result<std::vector<IdentityState>> usbPresence(const std::vector<Identity>& ids) {
  auto nodes = platform::presentUSB();
  // A failed reading is returned as an error, so the caller can tell it from a computer with
  // nothing plugged in.
  if (!nodes.ok()) return nodes.error();
  return presence(*nodes, ids);
}

}  // namespace station
