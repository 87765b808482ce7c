#include "station/usb.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/text.hpp"
#include "station/screen/guide.hpp"

namespace station {
namespace {

// An mi of -1 stands for the whole device, 0 and up for one interface of it. InterfaceGUID is left
// empty; a test that needs one sets it afterwards.
Identity ident(std::uint16_t vid, std::uint16_t pid, int mi, std::string name = "x", std::string purpose = "") {
  Identity id;
  id.VID = vid;
  id.PID = pid;
  id.MI = mi;
  id.Name = std::move(name);
  id.Purpose = std::move(purpose);
  return id;
}

// The IDs come out of the instance ID itself, so a node cannot carry a vid, pid or mi that
// contradicts its path. The check is EXPECT because ASSERT needs a function returning void; a path
// that does not parse marks the test as failed but still yields a node.
usbNode node(std::string instanceID, std::string service = "", std::vector<std::string> compatible = {}) {
  usbNode n;
  n.instanceID = std::move(instanceID);
  EXPECT_TRUE(parseInstanceID(n.instanceID, n.vid, n.pid, n.mi)) << n.instanceID;
  n.service = std::move(service);
  n.compatible = std::move(compatible);
  return n;
}

TEST(Identity, TextForm) {
  // Vendor and product are four lower-case hex digits, padded with zeros. The interface is decimal
  // with at least two digits, so 0 gives "00", 12 gives "12" rather than "0c", and 255 takes
  // three. With -1 the last part and its colon disappear.
  EXPECT_EQ(ident(0x0482, 0x0aa4, 0).String(), "0482:0aa4:00");
  EXPECT_EQ(ident(0x0482, 0x0aa4, -1).String(), "0482:0aa4");
  EXPECT_EQ(ident(0x1004, 0x61f9, 12).String(), "1004:61f9:12");
  EXPECT_EQ(ident(0xABCD, 0x0001, 255).String(), "abcd:0001:255");
}

TEST(Identity, NotPresentHintDependsOnPurpose) {
  EXPECT_EQ(ident(0x0482, 0x0aa4, -1, "Kyocera logo mode", "logo").NotPresentHint(),
            "Put the logo card in the phone and connect it with the phone switched off, so it starts in logo mode.");
  // Only "logo" has a hint of its own here; an empty or unfamiliar purpose falls back to the plain
  // cable hint instead of an empty text.
  for (const char* purpose : {"", "unknown_phone", "other"}) {
    IdentityState st;
    st.Purpose = purpose;
    EXPECT_EQ(st.NotPresentHint(), "Plug the phone in with its USB cable.");
  }
}

TEST(Identity, JsonForms) {
  Identity id = ident(0x0482, 0x0aa4, 1, "Kyocera logo mode", "logo");
  // JSON carries the IDs as decimal numbers: 0x0482 is 1154 and 0x0aa4 is 2724. Comparing the
  // whole object also proves that interface_guid is left out while it is empty.
  EXPECT_EQ(id.toJson(), Json::parse(R"({"vid":1154,"pid":2724,"mi":1,"name":"Kyocera logo mode","purpose":"logo"})"));
  id.InterfaceGUID = "{dee824ef-729b-4a0e-9c14-b7117d33a817}";
  EXPECT_EQ(id.toJson()["interface_guid"], "{dee824ef-729b-4a0e-9c14-b7117d33a817}");
  auto back = Identity::fromJson(id.toJson());
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, id);

  IdentityState st;
  // Assigning through the base reference replaces just the Identity part and leaves Present,
  // Driver and Serial at their defaults.
  static_cast<Identity&>(st) = ident(0x1004, 0x6349, -1, "LG Classic, MIDI, debugging on");
  st.Present = true;
  st.Driver = "WUDFWpdMtp";
  // An empty purpose is still written, but an empty serial is left out, so the key appears only
  // after Serial is set below.
  EXPECT_EQ(st.toJson(), Json::parse(R"({"vid":4100,"pid":25417,"mi":-1,"name":"LG Classic, MIDI, debugging on",
                                         "purpose":"","present":true,"driver":"WUDFWpdMtp"})"));
  st.Serial = "LMX125abc";
  EXPECT_EQ(st.toJson()["serial"], "LMX125abc");
  auto stBack = IdentityState::fromJson(st.toJson());
  ASSERT_TRUE(stBack.ok());
  EXPECT_EQ(*stBack, st);
}

TEST(Identity, FromServiceJson) {
  auto partial = Identity::fromJson(Json::parse(R"({"vid":1154,"pid":2724,"name":"n","extra":1})"));
  ASSERT_TRUE(partial.ok());
  EXPECT_EQ(partial->MI, 0) << "a left-out interface number is the peer's zero value";
  EXPECT_EQ(partial->Purpose, "");
  EXPECT_EQ(Identity::fromJson(Json::parse(R"({"vid":1154,"pid":2724,"mi":null})"))->MI, 0);

  const char* bad[] = {R"({"vid":65536,"pid":1})", R"({"vid":-1,"pid":1})",  R"({"vid":"0482","pid":1})",
                       R"({"vid":1.5,"pid":1})",   R"({"vid":1,"pid":1,"mi":"1"})", R"({"vid":1,"name":3})",
                       R"([1,2])",                 R"({"vid":1,"present":"yes"})",
                       // An interface number is a byte, or -1 for the whole device.
                       R"({"vid":1,"pid":1,"mi":299})", R"({"vid":1,"pid":1,"mi":256})", R"({"vid":1,"pid":1,"mi":-2})"};
  for (const char* text : bad) {
    EXPECT_FALSE(IdentityState::fromJson(Json::parse(text)).ok()) << text;
  }
  EXPECT_TRUE(Identity::fromJson(Json::parse(R"({"vid":65535,"pid":0,"mi":-1})")).ok());
  // Whatever is read can be written as text and read back by the driver step's own reader.
  for (int mi : {-1, 0, 1, 255}) {
    auto id = Identity::fromJson(Json{{"vid", 1154}, {"pid", 2724}, {"mi", mi}});
    ASSERT_TRUE(id.ok()) << mi;
    auto back = ParseIdentity(id->String());
    ASSERT_TRUE(back.ok()) << id->String();
    EXPECT_EQ(back->MI, mi);
  }
}

TEST(ParseIdentity, Cases) {
  auto id = ParseIdentity("0482:0aa4");
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->VID, 0x0482);
  EXPECT_EQ(id->PID, 0x0aa4);
  EXPECT_EQ(id->MI, -1);
  // The text has no name in it, so one is made from the IDs, with upper-case hex digits although
  // String() writes lower case.
  EXPECT_EQ(id->Name, "USB 0482:0AA4");
  EXPECT_EQ(id->Purpose, "");
  EXPECT_EQ(id->InterfaceGUID, "");
  EXPECT_EQ(ParseIdentity("0482:0aa4:2")->MI, 2);
  // Surrounding blanks and the newline are dropped, and either letter case is accepted.
  EXPECT_EQ(ParseIdentity("  1004:61F9:07\n")->String(), "1004:61f9:07");
  // The text form reads back as the same IDs.
  for (const Identity& w : WatchedIdentities()) {
    // Just the three numbers are compared, since name and purpose do not survive the trip through
    // text. The unknown phone entry takes part too, as "0000:0000".
    auto again = ParseIdentity(w.String());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->VID, w.VID);
    EXPECT_EQ(again->PID, w.PID);
    EXPECT_EQ(again->MI, w.MI);
  }

  // The number of parts is judged first, so "1:2:3:4" gets the message about the form and not one
  // about a vendor. After that the message names the part that failed. An "0x" prefix is refused
  // even where the length would fit, and the interface must be decimal and at most 255, so both
  // "0a" and "256" fail.
  const std::pair<const char*, const char*> bad[] = {
      {"0482", "bad USB identity \"0482\" — want vid:pid or vid:pid:mi"},
      {"", "bad USB identity \"\" — want vid:pid or vid:pid:mi"},
      {"1:2:3:4", "bad USB identity \"1:2:3:4\" — want vid:pid or vid:pid:mi"},
      {"048g:0aa4", "bad vendor id in \"048g:0aa4\""},
      {"10000:0aa4", "bad vendor id in \"10000:0aa4\""},
      {":0aa4", "bad vendor id in \":0aa4\""},
      {"0x48:0aa4", "bad vendor id in \"0x48:0aa4\""},
      {"0482:", "bad product id in \"0482:\""},
      {"0482:-1", "bad product id in \"0482:-1\""},
      {"0482:0aa4:256", "bad interface number in \"0482:0aa4:256\""},
      {"0482:0aa4:0a", "bad interface number in \"0482:0aa4:0a\""},
      {"0482:0aa4:-1", "bad interface number in \"0482:0aa4:-1\""},
  };
  for (auto [text, want] : bad) EXPECT_EQ(ParseIdentity(text).error().text(), want) << text;
}

// The IDs each mode of each phone shows on USB, as read from the phones themselves: a wrong digit
// here means a phone the station never sees.
TEST(WatchedIdentities, EveryRowIsThePhoneItNames) {
  struct Row {
    const char* ids;
    const char* name;
    const char* model;
    Mode mode;
    const char* purpose;
  };
  const Row want[] = {
      {"0482:0a9a", "Kyocera, debugging off", "E4610", Mode::debuggingOff, ""},
      {"0482:0a9b", "Kyocera, debugging on", "E4610", Mode::debuggingOn, ""},
      {"0482:0a8f", "Kyocera update mode", "E4610", Mode::updateMode, ""},
      {"0482:0a8e", "Kyocera, off and charging", "E4610", Mode::offCharging, ""},
      {"0482:0aa4", "Kyocera logo mode", "E4610", Mode::logoMode, "logo"},
      {"1004:6348", "LG Classic, MIDI, debugging off", "L125DL", Mode::debuggingOff, ""},
      {"1004:6349", "LG Classic, MIDI, debugging on", "L125DL", Mode::debuggingOn, ""},
      {"1004:633e", "LG Classic, file transfer", "L125DL", Mode::debuggingOff, ""},
      {"1004:631c", "LG Classic, charge only", "L125DL", Mode::debuggingOff, ""},
      {"1004:61f9", "LG Classic, charge only, debugging on", "L125DL", Mode::debuggingOn, ""},
      {"1004:6300", "LG Classic, off and charging", "L125DL", Mode::offCharging, ""},
      {"18d1:d00d", "Phone service screen", "", Mode::serviceScreen, ""},
  };
  for (const Row& w : want) {
    SCOPED_TRACE(w.name);
    auto it = std::find_if(watchedUSB.begin(), watchedUSB.end(),
                           [&](const WatchedRow& r) { return r.id.String() == w.ids; });
    ASSERT_NE(it, watchedUSB.end());
    EXPECT_EQ(it->id, ident(it->id.VID, it->id.PID, -1, w.name, w.purpose));
    EXPECT_EQ(it->Model, w.model);
    EXPECT_EQ(it->mode, w.mode);
  }
  // Nothing in the table that is not above.
  for (const WatchedRow& r : watchedUSB) {
    EXPECT_TRUE(std::any_of(std::begin(want), std::end(want), [&](const Row& w) { return r.id.String() == w.ids; }))
        << r.id.String();
  }
}

TEST(WatchedIdentities, TableInvariants) {
  const Guide& guide = BuiltinGuide();
  std::set<std::string> seen;
  for (const WatchedRow& r : watchedUSB) {
    SCOPED_TRACE(r.id.Name);
    // Lookups take the first row that fits, so a second row with the same IDs is never reached.
    EXPECT_TRUE(seen.insert(r.id.String()).second);
    EXPECT_FALSE(r.id.Name.empty());
    EXPECT_EQ(r.id.MI, -1);
    EXPECT_TRUE(r.id.InterfaceGUID.empty());
    EXPECT_EQ(r.id.Purpose == "logo", r.mode == Mode::logoMode);
    // Only the service screen belongs to no one model; every other row's model has guide copy.
    if (r.mode == Mode::serviceScreen) {
      EXPECT_TRUE(r.Model.empty());
    } else {
      EXPECT_NE(guide.ModelFor(r.Model), nullptr) << r.Model;
    }
  }
  // The service's list is the table in its order, then the unknown phone.
  std::vector<Identity> ids = WatchedIdentities();
  ASSERT_EQ(ids.size(), watchedUSB.size() + 1);
  for (std::size_t i = 0; i < watchedUSB.size(); ++i) EXPECT_EQ(ids[i], watchedUSB[i].id);
  EXPECT_EQ(ids.back(), ident(0, 0, -1, "Unknown phone", "unknown_phone"));
  EXPECT_EQ(ids.back(), unknownPhoneIdentity());
}

TEST(IsUnknownPhone, Cases) {
  const std::vector<std::string> none;
  const std::vector<std::string> mtp = {"USB\\MS_COMP_MTP&MS_SUBCOMP_x", "USB\\Class_ff"};
  // Read the rows as a series of decisions. The Kyocera vendor ID rules a device out even with MTP
  // or adb, and so does being in the table. An unlisted product of a known phone vendor is then
  // enough without further evidence: 22b8:2e81 passes with no compatible IDs. Another vendor needs
  // a telling interface: MTP, still image, or class ff together with subclass 42. Letter case does
  // not matter, but the match must start at the class part, or "DevClass_06" would pass as
  // "Class_06".
  struct Case {
    const char* name;
    std::uint16_t vid, pid;
    std::vector<std::string> compatible;
    bool want;
  } cases[] = {
      {"Kyocera in the table", 0x0482, 0x0a9b, none, false},
      {"Kyocera never, even with MTP", 0x0482, 0x1234, mtp, false},
      {"Kyocera never, even with adb", 0x0482, 0x1234, {"USB\\Class_ff&SubClass_42&Prot_01"}, false},
      {"listed LG mode with MTP", 0x1004, 0x633e, mtp, false},
      {"listed service screen", 0x18d1, 0xd00d, {"USB\\Class_06"}, false},
      {"unlisted Motorola, nothing telling", 0x22b8, 0x2e81, none, true},
      {"unlisted Google", 0x18d1, 0x4ee7, {"USB\\Class_08&SubClass_06"}, true},
      {"unknown vendor, nothing telling", 0x1234, 0x5678, {"USB\\Class_08&SubClass_06&Prot_50"}, false},
      {"unknown vendor with MTP", 0x1234, 0x5678, {"usb\\ms_comp_mtp"}, true},
      {"unknown vendor, still image", 0x1234, 0x5678, {"USB\\Class_06&SubClass_01&Prot_01"}, true},
      {"unknown vendor, adb interface", 0x1234, 0x5678, {"USB\\Class_ff&SubClass_42&Prot_01"}, true},
      {"unknown vendor, adb interface, upper case", 0x1234, 0x5678, {"USB\\CLASS_FF&SUBCLASS_42"}, true},
      {"unknown vendor, vendor class other subclass", 0x1234, 0x5678, {"USB\\Class_ff&SubClass_ff&Prot_00"}, false},
      {"unknown vendor, vendor class alone", 0x1234, 0x5678, {"USB\\Class_ff"}, false},
      {"a device class is not an interface class", 0x1234, 0x5678, {"USB\\DevClass_06"}, false},
      {"the telling ID need not be first", 0x1234, 0x5678, {"USB\\Class_03", "USB\\COMPOSITE", "USB\\Class_06"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUnknownPhone(c.vid, c.pid, c.compatible), c.want) << c.name;
}

TEST(UsbSerial, WholeDeviceNodesOnly) {
  std::vector<usbNode> nodes = {
      node("USB\\VID_1004&PID_6349&MI_00\\7&1a2b&0&0000"),
      node("USB\\VID_1004&PID_6349\\LMX125K1"),
      node("USB\\VID_0482&PID_0A9B\\6&2c1d&0&3"),
  };
  // The interface node comes first and has the same IDs, yet it is passed over in favour of the
  // whole-device node.
  EXPECT_EQ(usbSerial(nodes, 0x1004, 0x6349), "LMX125K1");
  EXPECT_EQ(usbSerial(nodes, 0x0482, 0x0a9b), "") << "a made-up segment with & is no serial";
  EXPECT_EQ(usbSerial(nodes, 0x18d1, 0xd00d), "");
  nodes.insert(nodes.begin(), node("USB\\VID_1004&PID_6349\\"));
  EXPECT_EQ(usbSerial(nodes, 0x1004, 0x6349), "LMX125K1") << "an empty segment gives way to a later node";
}

TEST(ParseInstanceID, Cases) {
  // The same variables are reused for each call. This lets the second path show that a missing MI
  // part writes -1 over the 1 left by the first.
  std::uint16_t vid = 0, pid = 0;
  int mi = 0;
  ASSERT_TRUE(parseInstanceID("USB\\VID_0482&PID_0A9B&MI_01\\7&1&0&1", vid, pid, mi));
  EXPECT_EQ(vid, 0x0482);
  EXPECT_EQ(pid, 0x0a9b);
  EXPECT_EQ(mi, 1);
  ASSERT_TRUE(parseInstanceID("usb\\vid_18d1&pid_d00d\\x", vid, pid, mi));
  EXPECT_EQ(pid, 0xd00d);
  EXPECT_EQ(mi, -1);
  // The interface number in an instance ID is hex, so MI_0A is 10, unlike the decimal form that
  // ParseIdentity reads.
  ASSERT_TRUE(parseInstanceID("USB\\VID_0482&PID_0A9B&MI_0A\\x", vid, pid, mi));
  EXPECT_EQ(mi, 10);
  EXPECT_FALSE(parseInstanceID("USB\\ROOT_HUB30\\4&1&0&0", vid, pid, mi));
  // VID_48 has two digits where four are needed, so it is refused rather than read as 0x0048.
  EXPECT_FALSE(parseInstanceID("USB\\VID_48&PID_0A9B\\x", vid, pid, mi));
}

TEST(Presence, Table) {
  // A composite LG phone with debugging on, a whole-device Kyocera in logo mode with WinUSB, and
  // a phone the table does not know.
  const std::vector<usbNode> nodes = {
      node("USB\\VID_1004&PID_6349\\LMX125K1", "usbccgp", {"USB\\DevClass_00", "USB\\COMPOSITE"}),
      node("USB\\VID_1004&PID_6349&MI_00\\7&1&0&0", "WUDFWpdMtp", {"USB\\Class_06&SubClass_01&Prot_01"}),
      node("USB\\VID_1004&PID_6349&MI_01\\7&1&0&1", "WinUSB", {"USB\\Class_ff&SubClass_42&Prot_01"}),
      node("USB\\VID_0482&PID_0AA4\\5&9&0&2", "WinUSB", {"USB\\Class_ff&SubClass_ff&Prot_ff"}),
      node("USB\\VID_2717&PID_FF48\\a1b2", "", {"USB\\Class_ff"}),
      node("USB\\VID_2717&PID_FF48&MI_00\\8&1&0&0", "WUDFWpdMtp", {"USB\\MS_COMP_MTP"}),
  };
  // A whole-device identity takes the driver of the first node with its IDs, here usbccgp, while a
  // numbered interface takes its own node's driver. The serial still comes from the whole-device
  // node in both cases. The unknown phone settles on the first 2717:FF48 node, hence the empty
  // driver and not the WUDFWpdMtp of the interface behind it.
  struct Case {
    const char* name;
    Identity id;
    bool present;
    std::string driver, serial;
  } cases[] = {
      {"whole device matches its first node", ident(0x1004, 0x6349, -1), true, "usbccgp", "LMX125K1"},
      {"interface 1 matches only MI_01", ident(0x1004, 0x6349, 1), true, "WinUSB", "LMX125K1"},
      {"interface 0", ident(0x1004, 0x6349, 0), true, "WUDFWpdMtp", "LMX125K1"},
      {"an interface the device lacks", ident(0x1004, 0x6349, 2), false, "", ""},
      {"logo mode without a serial", ident(0x0482, 0x0aa4, -1, "Kyocera logo mode", "logo"), true, "WinUSB", ""},
      {"a mode that is not plugged in", ident(0x0482, 0x0a9b, -1), false, "", ""},
      {"unknown phone: the first node that is one", unknownPhoneIdentity(), true, "", ""},
  };
  std::vector<Identity> ids;
  // All identities go into one call, so this also shows that one node can serve several of them
  // and that the order is kept.
  for (const Case& c : cases) ids.push_back(c.id);
  std::vector<IdentityState> got = presence(nodes, ids);
  ASSERT_EQ(got.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(static_cast<const Identity&>(got[i]), ids[i]);
    EXPECT_EQ(got[i].Present, cases[i].present);
    EXPECT_EQ(got[i].Driver, cases[i].driver);
    EXPECT_EQ(got[i].Serial, cases[i].serial);
  }
}

TEST(Presence, UnknownPhoneTakesTheNodesDriverAndNoSerial) {
  const std::vector<usbNode> nodes = {
      node("USB\\VID_0482&PID_0A9A\\KY1", "WUDFWpdMtp", {"USB\\MS_COMP_MTP"}),  // Kyocera: never unknown
      node("USB\\VID_22B8&PID_2E81\\ZY22", "WUDFWpdMtp", {}),
  };
  const std::vector<Identity> watched = WatchedIdentities();
  ASSERT_EQ(watched.back(), unknownPhoneIdentity()) << "the unknown-phone row is last";
  std::vector<IdentityState> got = presence(nodes, watched);
  ASSERT_EQ(got.size(), watched.size());
  const std::size_t kyocera = static_cast<std::size_t>(
      std::find_if(watched.begin(), watched.end(), [](const Identity& id) { return id.VID == 0x0482 && id.PID == 0x0a9a; }) -
      watched.begin());
  ASSERT_LT(kyocera, watched.size());
  EXPECT_TRUE(got[kyocera].Present);
  EXPECT_EQ(got[kyocera].Serial, "KY1");
  EXPECT_TRUE(got.back().Present);
  EXPECT_EQ(got.back().Driver, "WUDFWpdMtp");
  EXPECT_EQ(got.back().Serial, "");
  for (std::size_t i = 0; i + 1 < got.size(); ++i) {
    if (i != kyocera) {
      EXPECT_FALSE(got[i].Present) << got[i].Name;
    }
  }

  std::vector<IdentityState> empty = presence({}, watched);
  EXPECT_EQ(empty.size(), watched.size());
  for (const auto& st : empty) EXPECT_FALSE(st.Present);
}

}  // namespace
}  // namespace station
