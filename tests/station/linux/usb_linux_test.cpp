#include "platform/linux/usb_linux.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/linux/device_events_linux.hpp"
#include "support/paths.hpp"

namespace linuxplat {
namespace {

namespace fs = std::filesystem;
using station::usbNode;

// The watched row with these IDs (the first, as lookups take it), found by what it is and not by
// where it stands in the table.
const station::IdentityState& rowOf(const std::vector<station::IdentityState>& states, std::uint16_t vid,
                                    std::uint16_t pid) {
  for (const station::IdentityState& st : states) {
    if (st.VID == vid && st.PID == pid && st.Purpose != "unknown_phone") return st;
  }
  ADD_FAILURE() << "no watched row for " << std::hex << vid << ":" << pid;
  static const station::IdentityState none;
  return none;
}

const station::IdentityState& unknownRowOf(const std::vector<station::IdentityState>& states) {
  for (const station::IdentityState& st : states) {
    if (st.Purpose == "unknown_phone") return st;
  }
  ADD_FAILURE() << "no unknown-phone row";
  static const station::IdentityState none;
  return none;
}

struct FakeInterface {
  unsigned number;
  unsigned cls, sub, prot;
  std::string driver;  // empty: none bound
  std::string label;   // the interface string; empty: none
};

struct FakeDevice {
  std::string name;  // "1-2", "3-1.4"
  unsigned vid, pid;
  unsigned cls = 0, sub = 0, prot = 0;
  std::string serial;  // empty: the device reports none
  std::vector<FakeInterface> interfaces;
};

void put(const fs::path& file, const std::string& text) { ASSERT_TRUE(base::writeFile(file, text).ok()) << file; }

std::string fmt(const char* f, unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

void bindDriver(const fs::path& dir, const std::string& driver) {
  if (!driver.empty()) fs::create_directory_symlink("../../../../bus/usb/drivers/" + driver, dir / "driver");
}

// Lays out devices the way the kernel shows them under /sys/bus/usb/devices (attributes in the
// kernel's own formats), plus a root hub that must not show up.
void writeSysfs(const fs::path& root, const std::vector<FakeDevice>& devices) {
  fs::create_directories(root / "usb1");
  put(root / "usb1" / "idVendor", "1d6b\n");
  put(root / "usb1" / "idProduct", "0002\n");
  fs::create_directories(root / "1-0:1.0");
  put(root / "1-0:1.0" / "bInterfaceNumber", "00\n");
  for (const FakeDevice& d : devices) {
    fs::path dir = root / d.name;
    fs::create_directories(dir);
    put(dir / "idVendor", fmt("%04x\n", d.vid));
    put(dir / "idProduct", fmt("%04x\n", d.pid));
    put(dir / "bDeviceClass", fmt("%02x\n", d.cls));
    put(dir / "bDeviceSubClass", fmt("%02x\n", d.sub));
    put(dir / "bDeviceProtocol", fmt("%02x\n", d.prot));
    put(dir / "bNumInterfaces", fmt("%2u\n", static_cast<unsigned>(d.interfaces.size())));
    if (!d.serial.empty()) put(dir / "serial", d.serial + "\n");
    bindDriver(dir, "usb");
    for (const FakeInterface& in : d.interfaces) {
      fs::path idir = root / (d.name + ":1." + std::to_string(in.number));
      fs::create_directories(idir);
      put(idir / "bInterfaceNumber", fmt("%02x\n", in.number));
      put(idir / "bInterfaceClass", fmt("%02x\n", in.cls));
      put(idir / "bInterfaceSubClass", fmt("%02x\n", in.sub));
      put(idir / "bInterfaceProtocol", fmt("%02x\n", in.prot));
      if (!in.label.empty()) put(idir / "interface", in.label + "\n");
      bindDriver(idir, in.driver);
    }
  }
}

class SysfsTest : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_ = testing_support::tempDir("sysfs");
};

std::vector<std::string> classIDs(const std::string& word, const std::string& c, const std::string& s, const std::string& p) {
  std::string base = "USB\\" + word + "_" + c;
  return {base + "&SubClass_" + s + "&Prot_" + p, base + "&SubClass_" + s, base};
}

TEST_F(SysfsTest, ReadsDevicesTheWayWindowsListsThem) {
  writeSysfs(root_, {
                        // LG Classic with debugging on: media transfer and adb interfaces.
                        {"1-2", 0x1004, 0x6349, 0, 0, 0, "LMX125K1",
                         {{0, 0xff, 0xff, 0x00, "", "MTP"}, {1, 0xff, 0x42, 0x01, "usbfs", "ADB Interface"}}},
                        // Kyocera in logo mode: one vendor interface, no serial.
                        {"1-3.1", 0x0482, 0x0aa4, 0, 0, 0, "", {{0, 0xff, 0xff, 0xff, "usbfs", ""}}},
                        // A serial adapter with a device class: one function despite two interfaces.
                        {"2-1", 0x2341, 0x0043, 0x02, 0, 0, "85 3", {{0, 0x02, 0x02, 0x01, "cdc_acm", ""}, {1, 0x0a, 0, 0, "cdc_acm", ""}}},
                    });
  fs::create_directories(root_ / "2-2");  // a device that left while the tree was read

  auto nodes = presentUSBAt(root_);
  ASSERT_TRUE(nodes.ok()) << nodes.error().text();
  auto mtp = classIDs("Class", "ff", "ff", "00");
  mtp.push_back("USB\\MS_COMP_MTP");
  auto composite = classIDs("DevClass", "00", "00", "00");
  composite.push_back("USB\\COMPOSITE");
  std::vector<usbNode> want = {
      {"USB\\VID_1004&PID_6349\\LMX125K1", 0x1004, 0x6349, -1, "usb", composite},
      {"USB\\VID_1004&PID_6349&MI_00\\port&1-2:1.0", 0x1004, 0x6349, 0, "", mtp},
      {"USB\\VID_1004&PID_6349&MI_01\\port&1-2:1.1", 0x1004, 0x6349, 1, "usbfs", classIDs("Class", "ff", "42", "01")},
      {"USB\\VID_0482&PID_0AA4\\port&1-3.1", 0x0482, 0x0aa4, -1, "usbfs", classIDs("Class", "ff", "ff", "ff")},
      {"USB\\VID_2341&PID_0043\\port&2-1", 0x2341, 0x0043, -1, "cdc_acm", classIDs("Class", "02", "00", "00")},
  };
  ASSERT_EQ(nodes->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ((*nodes)[i], want[i]) << i << ": " << (*nodes)[i].instanceID;

  // The neutral reading on top gives the watched identities.
  auto states = station::presence(*nodes, station::WatchedIdentities());
  const station::IdentityState& lg = rowOf(states, 0x1004, 0x6349);  // LG Classic, MIDI, debugging on
  EXPECT_TRUE(lg.Present);
  EXPECT_EQ(lg.Serial, "LMX125K1");
  EXPECT_EQ(lg.Driver, "usb");
  const station::IdentityState& logo = rowOf(states, 0x0482, 0x0aa4);  // Kyocera logo mode
  EXPECT_TRUE(logo.Present);
  EXPECT_EQ(logo.Driver, "usbfs");
  EXPECT_EQ(logo.Serial, "");
  EXPECT_FALSE(unknownRowOf(states).Present) << "the listed LG phone is not an unknown one";
}

TEST_F(SysfsTest, AnInterfaceWhoseDeviceFileIsOursIsReadyForRawTransfers) {
  // The logo-mode phone (nothing bound, or a program holding it through usbfs), the same phone with
  // a kernel driver on its interface, and a composite phone; all on bus 1.
  writeSysfs(root_, {{"1-1", 0x0482, 0x0aa4, 0, 0, 0, "", {{0, 0xff, 0xff, 0xff, "", ""}}},
                     {"1-2", 0x0482, 0x0aa5, 0, 0, 0, "", {{0, 0xff, 0xff, 0xff, "usbfs", ""}}},
                     {"1-3", 0x0482, 0x0aa6, 0, 0, 0, "", {{0, 0x02, 0x02, 0x01, "cdc_acm", ""}}},
                     {"1-4", 0x1004, 0x6349, 0, 0, 0, "", {{0, 0xff, 0xff, 0x00, "", "MTP"}, {1, 0xff, 0x42, 0x01, "", ""}}}});
  fs::path dev = root_ / "dev";
  unsigned number = 2;
  for (const char* name : {"1-1", "1-2", "1-3", "1-4"}) {
    put(root_ / name / "busnum", "1\n");
    put(root_ / name / "devnum", std::to_string(number) + "\n");
    fs::create_directories(dev / "001");
    put(dev / "001" / fmt("%03u", number), "");
    ++number;
  }
  auto drivers = [&] {
    auto nodes = presentUSBAt(root_, dev);
    std::vector<std::string> out;
    if (nodes.ok()) {
      for (const usbNode& n : *nodes) out.push_back(n.service);
    }
    return out;
  };
  EXPECT_EQ(drivers(), (std::vector<std::string>{"WinUSB", "WinUSB", "cdc_acm", "usb", "WinUSB", "WinUSB"}));
  auto states = station::presence(*presentUSBAt(root_, dev), station::WatchedIdentities());
  EXPECT_EQ(rowOf(states, 0x0482, 0x0aa4).Driver, "WinUSB");  // what the decision takes for a logo mode that is set up

  // Without its device file (no rule, not root), nothing is ready.
  fs::remove_all(dev);
  EXPECT_EQ(drivers(), (std::vector<std::string>{"", "usbfs", "cdc_acm", "usb", "", ""}));
}

TEST_F(SysfsTest, UnlistedAndroidPhoneIsUnknown) {
  writeSysfs(root_, {{"3-1", 0x22b8, 0x2e82, 0, 0, 0, "ZY22XYZ", {{0, 0xff, 0xff, 0x00, "", "MTP"}}}});
  auto nodes = presentUSBAt(root_);
  ASSERT_TRUE(nodes.ok());
  auto states = station::presence(*nodes, station::WatchedIdentities());
  const station::IdentityState& unknown = unknownRowOf(states);
  EXPECT_TRUE(unknown.Present);
  EXPECT_EQ(unknown.Serial, "");
}

TEST_F(SysfsTest, MissingTreeIsAComputerWithoutUSB) {
  auto nodes = presentUSBAt(root_ / "absent");
  ASSERT_TRUE(nodes.ok());
  EXPECT_TRUE(nodes->empty());
  ASSERT_TRUE(base::writeFile(root_ / "file", "x").ok());
  auto bad = presentUSBAt(root_ / "file");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(base::startsWith(bad.error().text(), "could not list USB devices: ")) << bad.error().text();
}

TEST(SystemUSB, ReadsWithoutError) {
  auto nodes = station::platform::presentUSB();
  EXPECT_TRUE(nodes.ok()) << nodes.error().text();
}

// Waits for handler calls across threads.
struct Calls {
  std::mutex mu;
  std::condition_variable cv;
  int n = 0;
  std::chrono::steady_clock::time_point last;
  void add() {
    {
      std::lock_guard lock(mu);
      ++n;
      last = std::chrono::steady_clock::now();
    }
    cv.notify_all();
  }
  bool waitFor(int want) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return n >= want; });
  }
};

// Asks the kernel to announce a change of /dev/null: an event anyone with root can cause.
bool causeMemEvent() {
  int fd = ::open("/sys/devices/virtual/mem/null/uevent", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, "change", 6) == 6;
  ::close(fd);
  return ok;
}

TEST(DeviceEvents, KernelEventReachesTheHandler) {
  Calls calls;
  auto events = listenUevents([&] { calls.add(); }, "mem");
  ASSERT_TRUE(events.ok()) << events.error().text();
  auto sent = std::chrono::steady_clock::now();
  if (!causeMemEvent()) GTEST_SKIP() << "cannot cause a kernel event here (needs root and a writable /sys)";
  ASSERT_TRUE(calls.waitFor(1)) << "no event arrived";
  {
    std::lock_guard lock(calls.mu);
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(calls.last - sent).count();
    base::logLine(base::cat("device event reached the handler after ", us, " us"));
  }
  events->stop();
  events->stop();  // a second stop does nothing
}

TEST(DeviceEvents, OtherSubsystemsAreFilteredOut) {
  Calls usb;
  Calls mem;
  auto usbEvents = station::platform::listenDeviceEvents([&] { usb.add(); });
  ASSERT_TRUE(usbEvents.ok()) << usbEvents.error().text();
  auto memEvents = listenUevents([&] { mem.add(); }, "mem");
  ASSERT_TRUE(memEvents.ok());
  if (!causeMemEvent()) GTEST_SKIP() << "cannot cause a kernel event here";
  ASSERT_TRUE(mem.waitFor(1));
  usbEvents->stop();  // joins the thread: whatever it received has been handled
  std::lock_guard lock(usb.mu);
  EXPECT_EQ(usb.n, 0);
}

TEST(DeviceEvents, StopFromInsideTheHandler) {
  // The listener's thread outlives the stop it is given here, so what the handler touches lives
  // as long as the handler does.
  struct Shared {
    std::mutex mu;
    station::DeviceEvents held;
    Calls calls;
  };
  auto shared = std::make_shared<Shared>();
  auto events = listenUevents(
      [shared] {
        std::lock_guard lock(shared->mu);
        shared->held.stop();
        shared->calls.add();
      },
      "mem");
  ASSERT_TRUE(events.ok());
  {
    std::lock_guard lock(shared->mu);
    shared->held = std::move(*events);
  }
  if (!causeMemEvent()) GTEST_SKIP() << "cannot cause a kernel event here";
  ASSERT_TRUE(shared->calls.waitFor(1));
  ASSERT_TRUE(causeMemEvent());
  std::lock_guard lock(shared->mu);
  EXPECT_EQ(shared->calls.n, 1) << "a stopped listener called its handler again";
}

}  // namespace
}  // namespace linuxplat
