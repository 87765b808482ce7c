/*
 * Checks how the text of an adb device listing becomes Device values, and what the state word
 * allows. ParseDevices is given whole listings and compared with complete vectors, so a surplus,
 * lost or reordered phone fails as much as a wrong field. Usable and NeedsTrust are then checked
 * on Devices, both parsed and built by hand.
 */
#include "installer/device.hpp"

#include <gtest/gtest.h>

namespace installer {
namespace {

// Model and name default to empty, which is what a line without those fields must give.
Device dev(std::string serial, std::string state, std::string model = "", std::string name = "") {
  return Device{.Serial = std::move(serial), .State = std::move(state), .Model = std::move(model),
                .DeviceName = std::move(name)};
}

TEST(ParseDevices, ReadsWhatAdbPrints) {
  // A phone line needs at least a serial and a state, so headings, daemon notices and a lone word
  // must yield nothing. The emulator line is well formed, yet it is left out. Values split at the
  // first colon: model:a:b gives a:b, and product:model:x must not be taken for a model.
  struct Case {
    const char* what;
    std::string text;
    std::vector<Device> want;
  } cases[] = {
      {"empty output", "", {}},
      {"heading only (adb 1.0.41, no phones)", "List of devices attached\n\n", {}},
      {"long listing with every kind of line",
       "List of devices attached\n"
       "1a2b3c4d               device usb:1-1.2 product:E4610 model:E4610 device:E4610 transport_id:3\n"
       "R58M12ABCDE            unauthorized usb:1-1.3 transport_id:4\n"
       "ZY22ABCDEF             offline usb:1-4 transport_id:5\n"
       "emulator-5554          device product:sdk_gphone64_x86_64 model:sdk_gphone64_x86_64 "
       "device:emu64xa transport_id:1\n"
       "192.168.1.20:5555      device product:lgclassic model:LM_Y120 device:cv1 transport_id:7\n"
       "\n",
       {dev("1a2b3c4d", "device", "E4610", "E4610"), dev("R58M12ABCDE", "unauthorized"),
        dev("ZY22ABCDEF", "offline"), dev("192.168.1.20:5555", "device", "LM_Y120", "cv1")}},
      {"Windows line ends and a freshly started server",
       "* daemon not running; starting now at tcp:5037\r\n"
       "* daemon started successfully\r\n"
       "List of devices attached\r\n"
       "E4610ABC123\tdevice product:KYOCERA_E4610 model:E4610 device:E4610 transport_id:1\r\n"
       "\r\n",
       {dev("E4610ABC123", "device", "E4610", "E4610")}},
      {"server restarted after a version clash",
       "adb server version (40) doesn't match this client (41); killing...\n"
       "* daemon started successfully\n"
       "List of devices attached\n"
       "0123456789ABCDEF\trecovery\n",
       {dev("0123456789ABCDEF", "recovery")}},
      {"tracking-stream list: serial tab state, no heading",
       "ABC123\tdevice\nDEF456\tunauthorized\n", {dev("ABC123", "device"), dev("DEF456", "unauthorized")}},
      {"a line with one field is no device", "ABC123\n   lonely   \n", {}},
      {"values keep everything after the first colon; other keys are ignored",
       "ABC  device model:a:b device: product:model:x usb:model:y\n", {dev("ABC", "device", "a:b", "")}},
      {"indented and tab-padded lines", "  \tABC123 \t device\t \n", {dev("ABC123", "device")}},
      {"a later model field wins", "ABC device model:one model:two\n", {dev("ABC", "device", "two")}},
      {"only one carriage return is removed, the rest is trimmed",
       "ABC device\r\r\n", {dev("ABC", "device")}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDevices(c.text), c.want) << c.what;
}

// One line without heading or line end is enough. The phone stays in the list although it cannot
// be used, so its owner can be asked to trust the computer.
TEST(ParseDevices, UnauthorizedPhoneNeedsTrustAndIsNotUsable) {
  std::vector<Device> got = ParseDevices("ABC123 unauthorized usb:1-1 transport_id:3");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].NeedsTrust());
  EXPECT_FALSE(got[0].Usable());
  EXPECT_TRUE(got[0].Model.empty());
}

// The word must match exactly: Device and "device " with a trailing blank are neither usable nor
// waiting for trust.
TEST(Device, UsableAndNeedsTrustFollowTheStateWord) {
  struct Case {
    const char* state;
    bool usable, needsTrust;
  } cases[] = {
      {"device", true, false},   {"unauthorized", false, true}, {"offline", false, false},
      {"recovery", false, false}, {"authorizing", false, false}, {"", false, false},
      {"Device", false, false},  {"device ", false, false},
  };
  for (const Case& c : cases) {
    Device d{.Serial = "X", .State = c.state};
    EXPECT_EQ(d.Usable(), c.usable) << c.state;
    EXPECT_EQ(d.NeedsTrust(), c.needsTrust) << c.state;
  }
}

}  // namespace
}  // namespace installer
