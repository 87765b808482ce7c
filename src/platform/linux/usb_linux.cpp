#include "platform/linux/usb_linux.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <system_error>

#include <unistd.h>

#include "base/files.hpp"
#include "base/text.hpp"

namespace linuxplat {

namespace fs = std::filesystem;
using station::usbNode;

namespace {

// A sysfs number attribute: hexadecimal IDs and classes, decimal bus and device numbers.
std::optional<unsigned> readNumberAttr(const fs::path& dir, const char* name, unsigned radix) {
  auto text = base::readFile(dir / name);
  if (!text.ok()) return std::nullopt;
  std::string s = base::trimSpace(*text);
  if (s.empty() || s.size() > 8) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
    v = v * radix + static_cast<unsigned>(d);
  }
  return v;
}

std::optional<unsigned> readHexAttr(const fs::path& dir, const char* name) { return readNumberAttr(dir, name, 16); }

std::string readText(const fs::path& dir, const char* name) {
  auto text = base::readFile(dir / name);
  if (!text.ok()) return {};
  std::string s = *text;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The name of the driver bound to a sysfs device or interface, or empty.
std::string driverOf(const fs::path& dir) {
  std::error_code ec;
  fs::path target = fs::read_symlink(dir / "driver", ec);
  return ec ? std::string() : target.filename().string();
}

// Whether this process may open the device's file for raw transfers (what a udev rule with
// "uaccess", or root, gives).
bool rawAccess(const fs::path& dir, const fs::path& devRoot) {
  auto bus = readNumberAttr(dir, "busnum", 10);
  auto dev = readNumberAttr(dir, "devnum", 10);
  if (!bus || !dev) return false;
  char name[16];
  std::snprintf(name, sizeof name, "%03u/%03u", *bus, *dev);
  return ::access((devRoot / name).c_str(), R_OK | W_OK) == 0;
}

// An interface that no kernel driver holds (or that a program holds through usbfs) and whose
// device file is ours is ready for raw transfers.
std::string rawService(const std::string& driver, bool raw) {
  return raw && (driver.empty() || driver == "usbfs") ? std::string(kRawDriver) : driver;
}

// Windows takes the serial number as the instance ID's last segment only when every character
// is printable ASCII other than a comma; otherwise it makes one up (with "&" in it).
bool usableSerial(const std::string& s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && c != ',';
  });
}

std::string hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02x", v & 0xFF);
  return buf;
}

std::string idPrefix(unsigned vid, unsigned pid) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "USB\\VID_%04X&PID_%04X", vid, pid);
  return buf;
}

struct Interface {
  std::string name;  // "1-4:1.0"
  unsigned number = 0;
  unsigned cls = 0, sub = 0, prot = 0;
  std::string driver;
  std::string label;  // the interface string, "MTP" for Android's media transfer
};

std::vector<std::string> classIDs(const char* word, unsigned cls, unsigned sub, unsigned prot) {
  std::string c = std::string("USB\\") + word + "_" + hex2(cls);
  return {c + "&SubClass_" + hex2(sub) + "&Prot_" + hex2(prot), c + "&SubClass_" + hex2(sub), c};
}

// What Windows would list as the interface's compatible IDs. Its media-transfer ID comes from a
// vendor descriptor that sysfs does not show; the interface string "MTP" stands in for it.
std::vector<std::string> interfaceIDs(const Interface& in) {
  std::vector<std::string> ids = classIDs("Class", in.cls, in.sub, in.prot);
  if (in.label == "MTP") ids.push_back("USB\\MS_COMP_MTP");
  return ids;
}

}  // namespace

base::Result<std::vector<usbNode>> presentUSBAt(const fs::path& root, const fs::path& devRoot) {
  std::error_code ec;
  if (!fs::exists(root, ec)) {
    if (ec) return base::Error::wrap("could not list USB devices", base::Error(ec.message()));
    return std::vector<usbNode>{};
  }
  std::vector<std::string> devices;
  std::map<std::string, std::vector<std::string>> interfaceNames;
  fs::directory_iterator it(root, ec);
  if (ec) return base::Error::wrap("could not list USB devices", base::Error(ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Root hubs ("usb1", "1-0:1.0") are the computer's own controllers, not devices.
    if (base::startsWith(name, "usb")) continue;
    std::size_t colon = name.find(':');
    if (colon == std::string::npos) {
      devices.push_back(name);
    } else {
      interfaceNames[name.substr(0, colon)].push_back(name);
    }
  }
  if (ec) return base::Error::wrap("could not list USB devices", base::Error(ec.message()));
  std::sort(devices.begin(), devices.end());

  std::vector<usbNode> nodes;
  for (const std::string& dev : devices) {
    fs::path dir = root / dev;
    auto vid = readHexAttr(dir, "idVendor");
    auto pid = readHexAttr(dir, "idProduct");
    if (!vid || !pid || *vid > 0xFFFF || *pid > 0xFFFF) continue;  // gone meanwhile, or not a device

    const bool raw = rawAccess(dir, devRoot);
    std::vector<Interface> interfaces;
    for (const std::string& name : interfaceNames[dev]) {
      fs::path idir = root / name;
      auto number = readHexAttr(idir, "bInterfaceNumber");
      if (!number) continue;
      Interface in;
      in.name = name;
      in.number = *number;
      in.cls = readHexAttr(idir, "bInterfaceClass").value_or(0);
      in.sub = readHexAttr(idir, "bInterfaceSubClass").value_or(0);
      in.prot = readHexAttr(idir, "bInterfaceProtocol").value_or(0);
      in.driver = rawService(driverOf(idir), raw);
      in.label = readText(idir, "interface");
      interfaces.push_back(std::move(in));
    }
    std::sort(interfaces.begin(), interfaces.end(),
              [](const Interface& a, const Interface& b) { return a.number < b.number; });

    unsigned cls = readHexAttr(dir, "bDeviceClass").value_or(0);
    unsigned sub = readHexAttr(dir, "bDeviceSubClass").value_or(0);
    unsigned prot = readHexAttr(dir, "bDeviceProtocol").value_or(0);
    // Windows loads its generic parent driver, with a node per interface, for a device of class 0
    // (or the interface-association class EF/02/01) that has more than one interface.
    bool composite = interfaces.size() > 1 && (cls == 0 || (cls == 0xEF && sub == 0x02 && prot == 0x01));

    std::string prefix = idPrefix(*vid, *pid);
    std::string serial = readText(dir, "serial");
    usbNode whole;
    whole.instanceID = prefix + "\\" + (usableSerial(serial) ? serial : "port&" + dev);
    whole.vid = static_cast<std::uint16_t>(*vid);
    whole.pid = static_cast<std::uint16_t>(*pid);
    whole.mi = -1;
    if (composite) {
      whole.service = driverOf(dir);
      whole.compatible = classIDs("DevClass", cls, sub, prot);
      whole.compatible.push_back("USB\\COMPOSITE");
      nodes.push_back(std::move(whole));
      for (const Interface& in : interfaces) {
        usbNode n;
        char mi[16];
        std::snprintf(mi, sizeof mi, "&MI_%02X", in.number & 0xFF);
        n.instanceID = prefix + mi + "\\port&" + in.name;
        n.vid = static_cast<std::uint16_t>(*vid);
        n.pid = static_cast<std::uint16_t>(*pid);
        n.mi = static_cast<int>(in.number);
        n.service = in.driver;
        n.compatible = interfaceIDs(in);
        nodes.push_back(std::move(n));
      }
    } else {
      // One function: its driver and class belong to the device node itself.
      if (!interfaces.empty()) {
        whole.service = interfaces.front().driver;
        if (cls == 0) {
          whole.compatible = interfaceIDs(interfaces.front());
        } else {
          whole.compatible = classIDs("Class", cls, sub, prot);
          if (interfaces.front().label == "MTP") whole.compatible.push_back("USB\\MS_COMP_MTP");
        }
      } else {
        whole.compatible = classIDs("Class", cls, sub, prot);
      }
      nodes.push_back(std::move(whole));
    }
  }
  return nodes;
}

}  // namespace linuxplat

namespace station::platform {

// A test build may name a fixture tree instead (STATION_USB_DEVICES in the build).
#ifdef STATION_USB_DEVICES
base::Result<std::vector<usbNode>> presentUSB() { return linuxplat::presentUSBAt(STATION_USB_DEVICES); }
#else
base::Result<std::vector<usbNode>> presentUSB() { return linuxplat::presentUSBAt(linuxplat::sysfsUSBDevices); }
#endif

}  // namespace station::platform
