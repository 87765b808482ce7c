#include "installer/phone_facts.hpp"

#include <gtest/gtest.h>

#include "support/scripted_adb.hpp"

namespace installer {
namespace {

using namespace std::chrono_literals;
using testing_support::ScriptedAdb;

// The test framework builds a new fixture for each test, so scripted answers and recorded calls
// don't carry over.
class PhoneFacts : public ::testing::Test {
 protected:
  base::Ctx ctx = base::Context::background();
  ScriptedAdb adb;
};

TEST_F(PhoneFacts, DescribeReadsFourPropertiesOverTheListedOnes) {
  adb.on("-s E4610ABC shell getprop ro.product.model", "E4610\r\n");
  adb.on("-s E4610ABC shell getprop ro.product.manufacturer", "KYOCERA\r\n");
  adb.on("-s E4610ABC shell getprop ro.product.device", "  E4610 \n");
  adb.on("-s E4610ABC shell getprop ro.build.version.release", "9\n");
  // Starts from a parsed listing so that model and device name are already filled, proving that
  // the phone's own answers replace them.
  Device d = ParseDevices("E4610ABC device usb:1-1 product:x model:LISTED device:listed transport_id:1")[0];

  ASSERT_TRUE(Describe(adb, ctx, d).ok());

  // The device answer had spaces on both sides, so this also shows that values are trimmed.
  EXPECT_EQ(d, (Device{"E4610ABC", "device", "E4610", "KYOCERA", "E4610", "9"}));
  std::vector<ScriptedAdb::Call> calls = adb.calls();
  ASSERT_EQ(calls.size(), 4u);
  for (const auto& c : calls) EXPECT_EQ(c.limit, 15s);
}

// A blank answer is stored as it is. Keeping the old value would show stale facts as if the phone
// had just reported them.
TEST_F(PhoneFacts, DescribeStoresEmptyAnswers) {
  for (const char* p : {"ro.product.model", "ro.product.manufacturer", "ro.product.device",
                        "ro.build.version.release"}) {
    adb.on(std::string("-s X shell getprop ") + p, "\r\n");
  }
  Device d{.Serial = "X", .State = "device", .Model = "old", .DeviceName = "old"};
  ASSERT_TRUE(Describe(adb, ctx, d).ok());
  EXPECT_EQ(d, (Device{.Serial = "X", .State = "device"}));
}

// The state is checked before any command goes out, so the error names the real cause instead of a
// failed adb call.
TEST_F(PhoneFacts, DescribeRefusesAPhoneThatIsNotReady) {
  Device d{.Serial = "R58M12ABCDE", .State = "unauthorized"};
  base::Error err = Describe(adb, ctx, d);
  EXPECT_EQ(err.text(), "handset R58M12ABCDE is unauthorized, not ready");
  EXPECT_TRUE(adb.calls().empty());
}

// The other three properties are scripted, so the error can come from the manufacturer alone.
TEST_F(PhoneFacts, DescribeStopsAtTheFirstAdbFailure) {
  adb.on("-s X shell getprop ro.product.model", "E4610\n");
  adb.on("-s X shell getprop ro.product.device", "E4610\n");
  adb.on("-s X shell getprop ro.build.version.release", "9\n");
  // ro.product.manufacturer is unscripted, so it fails like a phone pulled mid-read.
  Device d{.Serial = "X", .State = "device"};
  base::Error err = Describe(adb, ctx, d);
  EXPECT_EQ(err.text(), "adb -s X shell getprop ro.product.manufacturer failed: no answer scripted for it");
  std::vector<std::string> commands = adb.commands();
  EXPECT_EQ(commands.back(), "-s X shell getprop ro.product.manufacturer");  // nothing ran after it
  EXPECT_EQ(d.Manufacturer, "");
}

// A package that isn't installed is a success with an empty version, while a failed command is an
// error. Merging the two would make a disconnected phone look like one without the app.
TEST_F(PhoneFacts, InstalledVersionReadsDumpsysWithItsOwnLimit) {
  adb.on("-s X shell dumpsys package com.quarlo.tamselphone",
         "Packages:\r\n  Package [com.quarlo.tamselphone] (3f2a9b1):\r\n    versionName=2.10.0\r\n");
  adb.on("-s X shell dumpsys package com.quarlo.zvt", "Dexopt state:\n");
  adb.on("-s X shell dumpsys package com.quarlo.tamselpictures", "error: device offline\n",
         base::Error("adb -s X shell dumpsys package com.quarlo.tamselpictures failed: exit status 1: "
                     "error: device offline"));

  base::Result<std::string> v = InstalledVersion(adb, ctx, "X", "com.quarlo.tamselphone");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, "2.10.0");
  EXPECT_EQ(adb.calls()[0].limit, 20s);

  base::Result<std::string> missing = InstalledVersion(adb, ctx, "X", "com.quarlo.zvt");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, "");

  base::Result<std::string> failed = InstalledVersion(adb, ctx, "X", "com.quarlo.tamselpictures");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(),
            "adb -s X shell dumpsys package com.quarlo.tamselpictures failed: exit status 1: error: device offline");
}

TEST_F(PhoneFacts, InstalledPackagesListsOursThroughTheShell) {
  adb.on("-s X shell pm list packages",
         "package:com.android.phone\r\npackage:com.android.cts.tamselphone\r\npackage:android.zevaved.cts\r\n");
  base::Result<std::vector<std::string>> got = installedPackages(adb, ctx, "X", "android.zevaved.cts");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, (std::vector<std::string>{"com.android.cts.tamselphone", "android.zevaved.cts"}));
  EXPECT_EQ(adb.calls()[0].limit, 30s);

  // Nothing is scripted for phone Y, and the failure must surface rather than turn into an empty
  // list.
  EXPECT_FALSE(installedPackages(adb, ctx, "Y", "android.zevaved.cts").ok());
}

// The function returns a plain string, so a failed read also becomes "", even when text came with
// it. `unknown` is matched whole and in any letter case, which leaves `unknown-1` as a real
// serial.
TEST_F(PhoneFacts, PhoneSerialIsEmptyWhenUnknownOrUnreadable) {
  struct Case {
    const char* answer;
    bool fails;
    const char* want;
  } cases[] = {
      {"R58M12ABCDE\r\n", false, "R58M12ABCDE"},
      {"unknown\n", false, ""},
      {"UNKNOWN\r\n", false, ""},
      {"Unknown", false, ""},
      {"unknown-1", false, "unknown-1"},
      {"\n", false, ""},
      {"R58M12ABCDE\n", true, ""},
  };
  for (const Case& c : cases) {
    // A new script per row is needed because the rows answer the same command differently, and it
    // keeps the call count at one.
    ScriptedAdb phone;
    phone.on("-s X shell getprop ro.serialno", c.answer, c.fails ? base::Error("adb failed") : base::Error());
    EXPECT_EQ(phoneSerial(phone, ctx, "X"), c.want) << c.answer;
    // ASSERT stops here if no call was made, since the next line reads the first element.
    ASSERT_EQ(phone.calls().size(), 1u);
    EXPECT_EQ(phone.calls()[0].limit, 30s);
  }
}

}  // namespace
}  // namespace installer
