/*
 * Tests the questions the station asks of one snapshot of USB and adb: which phone and mode it
 * shows, whether the phone is sealed or unknown, and whether a further adb check is needed. Each
 * test fills a Readings by hand or through the support helpers, then compares the answers. A
 * source not yet read is kept apart from one that was read and found empty, by a known flag for
 * each.
 */
#include "station/screen/readings.hpp"

#include <gtest/gtest.h>

#include "support/readings.hpp"

namespace station {
namespace {

using namespace testing_support;

installer::Device dev(std::string serial, std::string state, std::string model = "", std::string name = "") {
  installer::Device d;
  d.Serial = std::move(serial);
  d.State = std::move(state);
  d.Model = std::move(model);
  d.DeviceName = std::move(name);
  return d;
}

TEST(Readings, USBAndModeFindTheFirstPresentRowOfTheTable) {
  // The helper marks both USB and adb as read, so a test that needs an unread source must clear
  // its flag.
  Readings r = seen({lgChargeDebugOn, lgDebugOn, kyoceraLogo});
  ASSERT_NE(r.usb(0x1004, 0x6349), nullptr);
  EXPECT_EQ(r.usb(0x1004, 0x6349)->Name, "LG Classic, MIDI, debugging on");
  // 0482:0a9b is the Kyocera debugging-on row; a row that is not present gives null just as an id
  // outside the table does.
  EXPECT_EQ(r.usb(0x0482, 0x0a9b), nullptr) << "listed but not present";
  EXPECT_EQ(r.usb(0x1234, 0x5678), nullptr);

  // Rows 7 and 10 are both debugging on; row 7 comes first in the table.
  auto on = r.mode(Mode::debuggingOn);
  // Must stop the test on failure, since the lines below follow the state pointer.
  ASSERT_TRUE(on);
  EXPECT_EQ(on.state->PID, 0x6349);
  EXPECT_EQ(on.model, "L125DL");
  auto logo = r.mode(Mode::logoMode);
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo.state->Driver, "WinUSB");
  EXPECT_EQ(logo.model, "E4610");
  EXPECT_FALSE(r.mode(Mode::updateMode));
  EXPECT_FALSE(Readings{}.mode(Mode::debuggingOn)) << "nothing read yet";
}

TEST(Readings, PhoneOnUSBMeansARowOfAKnownModel) {
  struct Case {
    const char* name;
    std::vector<USBID> present;
    bool unknown;
    bool want;
  };
  // The service screen is a row of the table and is present, yet it does not count, because it
  // names no model.
  const Case cases[] = {
      {"nothing", {}, false, false},
      {"Kyocera debugging off", {kyoceraDebugOff}, false, true},
      {"Kyocera logo mode", {kyoceraLogo}, false, true},
      {"LG debugging on", {lgDebugOn}, false, true},
      {"service screen names no model", {serviceScreen}, false, false},
      {"an unknown phone is not one of ours", {}, true, false},
  };
  for (const Case& c : cases) {
    Readings r;
    r.USB = watchedStates(c.present, c.unknown);
    r.USBKnown = true;
    EXPECT_EQ(r.phoneOnUSB(), c.want) << c.name;
  }
}

TEST(Readings, SealedAndUnknownPhone) {
  Readings r;
  // The flag decides, not the entry: DEF456 is listed with false and is as unsealed as XYZ, which
  // is not listed.
  r.SealedSerials = {{"ABC123", true}, {"DEF456", false}, {"", true}};
  EXPECT_TRUE(r.sealed("ABC123"));
  EXPECT_FALSE(r.sealed("DEF456"));
  EXPECT_FALSE(r.sealed("XYZ"));
  EXPECT_FALSE(r.sealed("")) << "an empty serial is never sealed";

  r.USB = watchedStates({}, true);
  EXPECT_FALSE(r.unknownPhone()) << "a dealer's station turns no phone away as unknown";
  // Nothing but this flag changes between the two checks, so an unknown phone needs both the USB
  // sighting and a person's station.
  r.Person = true;
  EXPECT_TRUE(r.unknownPhone());
  // Person stays true; the new USB table, made without the unknown mark, turns the answer to
  // false.
  r.USB = watchedStates({kyoceraDebugOn});
  EXPECT_FALSE(r.unknownPhone());
}

TEST(NeedsOtherCheck, OnlyWhenThePhoneShouldBeInAdbsListAndIsNot) {
  struct Case {
    const char* name;
    Readings r;
    bool want;
  };
  Readings unknownADB = seen({kyoceraDebugOn});
  unknownADB.ADBKnown = false;
  // Three things must hold together: adb has been read, its list is empty, and USB shows a mode in
  // which adb should see the phone. Even an unauthorized device makes the list non-empty.
  const Case cases[] = {
      {"debugging on, adb lists nothing", seen({kyoceraDebugOn}), true},
      {"update mode, adb lists nothing", seen({kyoceraUpdate}), true},
      {"LG debugging on", seen({lgChargeDebugOn}), true},
      {"adb not known", unknownADB, false},
      {"adb lists a device", seen({kyoceraDebugOn}, {dev("R58", "unauthorized")}), false},
      {"debugging off", seen({kyoceraDebugOff}), false},
      {"logo mode", seen({kyoceraLogo}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(needsOtherCheck(c.r), c.want) << c.name;
}

TEST(ADBModel, ModelElseDeviceNameOfTheFirstMatchingSerial) {
  // A1 appears twice and the first row wins, so "second" is not used. B2's model is blank once
  // trimmed, so its device name is taken, trimmed too.
  Readings r = seen({}, {dev("A1", "device", " E4610\t"), dev("B2", "device", "  ", " dura "),
                         dev("A1", "device", "second"), dev("", "device", "no serial")});
  EXPECT_EQ(adbModel(r, "A1"), "E4610");
  EXPECT_EQ(adbModel(r, "B2"), "dura");
  EXPECT_EQ(adbModel(r, "C3"), "");
  EXPECT_EQ(adbModel(r, ""), "") << "an empty serial names no phone";
}

TEST(DescribeReadings, TrailLine) {
  // A question mark means not read yet; empty brackets, as below, mean read and nothing found.
  EXPECT_EQ(describeReadings(Readings{}), "seen usb[?] adb[?] other=false");

  Readings none = seen({});
  EXPECT_EQ(describeReadings(none), "seen usb[] adb[] other=false");

  Readings r;
  r.USB = watchedStates({kyoceraDebugOn, kyoceraLogo}, true);
  r.USBKnown = true;
  r.ADB = {dev("A1", "device"), dev("B2", "unauthorized")};
  r.ADBKnown = true;
  r.OtherADB = true;
  EXPECT_EQ(describeReadings(r), "seen usb[0482:0a9b(usbccgp) 0482:0aa4(WinUSB) unknown-phone] adb[A1 device, B2 unauthorized] other=true");

  // The lists are still filled, but with the flags cleared their old contents stay out of the
  // line.
  r.USBKnown = false;
  r.ADBKnown = false;
  EXPECT_EQ(describeReadings(r), "seen usb[?] adb[?] other=true");
}

}  // namespace
}  // namespace station
