// The screen-state decision: a table that walks every row of the job decision and of the live
// decision, with the cases where an earlier row must win over a later one.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/text.hpp"
#include "station/screen/decide.hpp"
#include "support/readings.hpp"

namespace station {

// Readable failures: the fields that are set.
void PrintTo(const State& s, std::ostream* os) {
  *os << "{" << s.Code << " model=" << s.Model << " serial=" << s.Serial << " strip=" << s.Strip
      << (s.StripFailed ? " stripFailed" : "") << " steps=[" << base::join(s.Steps, ",") << "] step=" << s.Step
      << " pct=" << s.Pct << " piece=" << s.Piece << (s.CableHint ? " cableHint" : "") << " failed=" << s.Failed
      << " ref=" << s.Reference << " job=" << s.JobID << (s.InLogoMode ? " logoMode" : "")
      << (s.NotAnswering ? " notAnswering" : "") << (s.ExpectDrop ? " expectDrop" : "")
      << (s.PrimaryEnabled ? " primary" : "") << (s.Busy ? " busy" : "")
      << (s.SealedUnconfirmed ? " unconfirmed" : "") << (s.Stalled ? " stalled" : "") << "}";
}

namespace {

using namespace testing_support;
using Steps = std::vector<std::string>;

// Expected when an install job brings no step list of its own. The first entry matters too: a job
// that has not named a step yet, or whose step was cleared, is shown at "check".
const Steps installDefault{"check", "setup", "final"};
// Expected on the logo_writing, logo_stalled and logo_done rows, with "backup" shown when the job
// names no step. The step itself is passed through without being looked up here: a failed logo job
// built by finished() reports "setup", which this list does not hold.
const Steps logoParts{"backup", "write", "check"};
// Holds "protect", which installDefault lacks, so a row that expects this list proves the job's
// own steps were used and not the fallback.
const Steps jobSteps{"check", "setup", "protect", "final"};

// The defaults describe a phone adb can talk to but whose model is unknown. Leaving model and name
// blank forces the decision to look elsewhere: in L8 the unauthorized R58 gets E4610 from the USB
// id seen beside it, while in L6, with no USB id, the expected model stays empty.
installer::Device dev(std::string serial, std::string state = "device", std::string model = "",
                      std::string name = "") {
  installer::Device d;
  d.Serial = std::move(serial);
  d.State = std::move(state);
  d.Model = std::move(model);
  d.DeviceName = std::move(name);
  return d;
}

// Takes the id by value, so the shared constants stay unchanged. Only ids given a serial can meet
// the sealed lookups: in L17 the serial "S1" is the key into SealedSerials and SealedModels, and
// an entry of false there counts as an answer of not sealed, which lets the row fall through to
// debugging_off.
USBID withSerial(USBID id, std::string serial) {
  id.serial = std::move(serial);
  return id;
}
// Separates the logo rows by bound driver. "winusb" in lower case still counts as WinUSB and gives
// logo_ready, while "usbccgp" gives logo_needs_setup. After a failed driver job an empty driver
// also leaves the phone in need of setup.
USBID withDriver(USBID id, std::string driver) {
  id.driver = std::move(driver);
  return id;
}
// The same reading gives two screens depending on the job before it: phone_off with no job (L15),
// logo_off once a driver job has finished (L14). It does not count as a normal boot.
const USBID kyoceraOff{0x0482, 0x0a8e, "", ""};
// Used to show whose model wins on a sealed phone. Its USB row says L125DL and the service says
// E4610; the LG row is kept, whereas a Kyocera id in the same place takes the service's model, or
// none if the service gave none.
const USBID lgDebugOff{0x1004, 0x6348, "usbccgp", ""};

// Readings the tests tweak after building.
template <typename F>
Readings with(Readings r, F&& f) {
  // Edits the function's own copy, so one row can tweak a shared reading such as one or empty and
  // the next row still gets it unchanged.
  f(r);
  return r;
}

// Serial and model are filled in even when no reading lists the phone, which is why rows with the
// phone gone still expect R58 and E4610 from the job. A pct of -1 stands for no progress yet: rows
// that leave it so expect Pct at the State's own default, while 30, 55 and 10 are expected back as
// given.
JobView running(std::string kind, std::string step = "", int pct = -1, std::string serial = "R58") {
  return JobView{.ID = 7, .Kind = std::move(kind), .Serial = std::move(serial), .Model = "E4610",
                 .Running = true, .Step = std::move(step), .Pct = pct};
}
// Step and Pct are fixed at "setup" and 40 so that rows show which of them survive the end of a
// job. A logo fault keeps 40, a logo success must turn it into 100, and an install fault keeps the
// step but drops the percentage. REF-1 is likewise expected back only after a fault or a failed
// driver job, not with a held install guide such as "filtered".
JobView finished(std::string kind, bool ok, bool fault, std::string guide = "", std::string serial = "R58") {
  return JobView{.ID = 7, .Kind = std::move(kind), .Serial = std::move(serial), .Model = "E4610",
                 .Step = "setup", .Pct = 40, .Finished = true, .OK = ok, .Fault = fault,
                 .Guide = std::move(guide), .ReportRef = "REF-1"};
}
template <typename F>
JobView with(JobView j, F&& f) {
  // Same by-value edit for jobs, used mainly to set PhoneLeft, clear the step or give the job its
  // own step list.
  f(j);
  return j;
}

// One row of the decision table. The name starts with the row it exercises, a bare number for the
// job decision and an L number for the live one, and is printed when the row fails. Where a job
// row falls through, the name also says where it should land, as in "L5" or "live".
struct Case {
  const char* name;
  Readings r;
  JobView job;
  // Fields a row leaves out are expected at their defaults, so an omission is a claim as well:
  // leaving out PrimaryEnabled says the button must be off.
  State want;
};

// Differs from an empty reading: here neither adb nor USB has been read, so a missing phone proves
// nothing. A running logo write therefore stays logo_writing with this reading, but becomes
// logo_stalled with seen({}), where the phone is known to be gone.
const Readings nothing{};

// Builds the table anew on each call. Live rows are listed by priority, and several carry a lower
// row's trigger to prove the order: L8 has a USB id with debugging on that would give connecting
// by itself, yet the unauthorized adb entry wins with asking; L10 has a debugging-off id beside
// the service screen; L18 has one beside update mode. The job still matters to live rows after it
// ends: a logo-mode phone gives logo_ready with no job, but card_in once a successful install or
// logo write has seen its phone leave.
std::vector<Case> cases() {
  // The baseline with R58 both on USB and ready in adb. Its serial and model match those of
  // running() and finished(), so it counts as the job's own phone; rows that need a different one
  // use X9 or X1 instead.
  const Readings one = seen({kyoceraDebugOn}, {dev("R58", "device", "E4610")});
  // Both sources have been read and list no phone, which makes the job's phone known to be gone.
  const Readings empty = seen({});
  // A running job outranks the readings, so an install on R58 stays installing even with a second
  // phone attached. With R58 missing from a known adb list, "setup" sets CableHint, while
  // "protect" or "final" sets ExpectDrop because the phone is meant to go away there; with
  // ADBKnown false neither is set. A finished job holds its screen until PhoneLeft, then the live
  // rows decide. An install fault is the exception: it outlasts PhoneLeft and gives way only when
  // another phone is ready, as X9 shows.
  return {
      // Job rows.
      {"1 running driver", seen({kyoceraLogo}), running("driver"),
       {.Code = "logo_needs_setup", .Model = "E4610", .JobID = 7, .InLogoMode = true, .Busy = true}},
      {"1 running driver, no logo phone", empty, running("driver"),
       {.Code = "logo_needs_setup", .Model = "E4610", .JobID = 7, .Busy = true}},
      {"2 running install wins over two phones",
       seen({}, {dev("R58", "device", "E4610"), dev("X1")}), running("install", "setup", 30),
       {.Code = "installing", .Model = "E4610", .Serial = "R58", .Strip = 4, .Steps = installDefault,
        .Step = "setup", .Pct = 30, .JobID = 7, .Busy = true}},
      {"2 no step yet: the first step, the job's own steps",
       one, with(running("install"), [](JobView& j) { j.Steps = jobSteps; j.Piece = "launcher"; }),
       {.Code = "installing", .Model = "E4610", .Serial = "R58", .Strip = 4, .Steps = jobSteps, .Step = "check",
        .Piece = "launcher", .JobID = 7, .Busy = true}},
      {"2 protect expects the drop", one, running("install", "protect"),
       {.Code = "installing", .Model = "E4610", .Serial = "R58", .Strip = 4, .Steps = installDefault,
        .Step = "protect", .JobID = 7, .ExpectDrop = true, .Busy = true}},
      {"2 final with the phone gone expects the drop", empty, running("install", "final"),
       {.Code = "installing", .Model = "E4610", .Serial = "R58", .Strip = 4, .Steps = installDefault,
        .Step = "final", .JobID = 7, .ExpectDrop = true, .Busy = true}},
      {"2 setup with the phone gone hints at the cable", empty, running("install", "setup"),
       {.Code = "installing", .Model = "E4610", .Serial = "R58", .Strip = 4, .Steps = installDefault,
        .Step = "setup", .CableHint = true, .JobID = 7, .Busy = true}},
      {"2 adb not known: not gone", with(empty, [](Readings& r) { r.ADBKnown = false; }),
       running("install", "setup"),
       {.Code = "installing", .Model = "E4610", .Serial = "R58", .Strip = 4, .Steps = installDefault,
        .Step = "setup", .JobID = 7, .Busy = true}},
      {"2 cable trouble", with(one, [](Readings& r) { r.CableTrouble = true; }), running("install", "final"),
       {.Code = "installing", .Model = "E4610", .Serial = "R58", .Strip = 4, .Steps = installDefault,
        .Step = "final", .CableHint = true, .JobID = 7, .Busy = true}},
      {"2 the model adb lists now wins over the job's", seen({}, {dev("R58", "device", " ", " board ")}),
       running("install", "check"),
       {.Code = "installing", .Model = "board", .Serial = "R58", .Strip = 4, .Steps = installDefault,
        .Step = "check", .JobID = 7, .Busy = true}},
      {"3 running logo lost its phone", empty, running("logo", "write", 55),
       {.Code = "logo_stalled", .Model = "E4610", .Steps = logoParts, .Step = "write", .Pct = 55,
        .Failed = "write", .JobID = 7, .NotAnswering = true, .Busy = true}},
      {"4 running logo", seen({kyoceraLogo}), running("logo", "", 10),
       {.Code = "logo_writing", .Model = "E4610", .Steps = logoParts, .Step = "backup", .Pct = 10, .JobID = 7,
        .InLogoMode = true, .Busy = true}},
      {"4 running logo, USB not known", nothing, running("logo", "write"),
       {.Code = "logo_writing", .Model = "E4610", .Steps = logoParts, .Step = "write", .JobID = 7,
        .InLogoMode = true, .Busy = true}},
      {"5 logo done", seen({kyoceraLogo}), finished("logo", true, false),
       {.Code = "logo_done", .Model = "E4610", .Steps = logoParts, .Pct = 100, .JobID = 7, .InLogoMode = true}},
      {"5 logo done, phone left: live", empty, with(finished("logo", true, false), [](JobView& j) { j.PhoneLeft = true; }),
       {.Code = "no_phone", .Strip = 1}},
      {"6 logo fault, WinUSB still there", seen({kyoceraLogo}), finished("logo", false, true),
       {.Code = "logo_stalled", .Model = "E4610", .Steps = logoParts, .Step = "setup", .Pct = 40,
        .Failed = "setup", .Reference = "REF-1", .JobID = 7, .InLogoMode = true, .PrimaryEnabled = true}},
      {"6 logo fault, phone gone", empty, with(finished("logo", false, true), [](JobView& j) { j.Step.clear(); }),
       {.Code = "logo_stalled", .Model = "E4610", .Steps = logoParts, .Step = "backup", .Pct = 40,
        .Failed = "backup", .Reference = "REF-1", .JobID = 7, .NotAnswering = true}},
      {"6 logo fault while adb lists the phone: L3", one, finished("logo", false, true),
       {.Code = "logo_booted_normally", .Model = "E4610", .Serial = "R58"}},
      {"6 logo fault, phone booted with debugging off: L16", seen({kyoceraDebugOff}), finished("logo", false, true),
       {.Code = "logo_booted_normally", .Model = "E4610"}},
      {"7 driver declined", seen({withDriver(kyoceraLogo, "usbccgp")}),
       finished("driver", false, false, "setup_declined"),
       {.Code = "setup_declined", .Model = "E4610", .Reference = "REF-1", .JobID = 7, .InLogoMode = true,
        .PrimaryEnabled = true}},
      {"7 driver failed otherwise", seen({withDriver(kyoceraLogo, "")}), finished("driver", false, true),
       {.Code = "logo_needs_setup", .Model = "E4610", .Reference = "REF-1", .JobID = 7, .InLogoMode = true,
        .PrimaryEnabled = true}},
      {"7 driver failed but WinUSB is bound: L12", seen({kyoceraLogo}), finished("driver", false, false, "setup_declined"),
       {.Code = "logo_ready", .Model = "E4610", .InLogoMode = true, .PrimaryEnabled = true}},
      {"8 done", empty, with(finished("install", true, false), [](JobView& j) { j.Steps = jobSteps; }),
       {.Code = "done", .Model = "E4610", .Serial = "R58", .Strip = 6, .Steps = jobSteps, .JobID = 7}},
      {"8 done, phone left: live", empty, with(finished("install", true, false), [](JobView& j) { j.PhoneLeft = true; }),
       {.Code = "no_phone", .Strip = 1}},
      {"9 install fault, same phone ready", one, finished("install", false, true),
       {.Code = "install_failed", .Model = "E4610", .Serial = "R58", .Strip = 4, .StripFailed = true,
        .Steps = installDefault, .Step = "setup", .Failed = "setup", .Reference = "REF-1", .JobID = 7,
        .PrimaryEnabled = true}},
      {"9 install fault stays after the phone left", empty,
       with(finished("install", false, true), [](JobView& j) { j.PhoneLeft = true; j.Step.clear(); }),
       {.Code = "install_failed", .Model = "E4610", .Serial = "R58", .Strip = 4, .StripFailed = true,
        .Steps = installDefault, .Step = "check", .Failed = "check", .Reference = "REF-1", .JobID = 7}},
      {"9 install fault, another phone ready: L5", seen({}, {dev("X9", "device", "S2720")}),
       finished("install", false, true),
       {.Code = "ready", .Model = "S2720", .Serial = "X9", .Strip = 4, .PrimaryEnabled = true}},
      {"10 filtered", one, finished("install", false, false, "filtered"),
       {.Code = "filtered", .Model = "E4610", .Serial = "R58", .Strip = 4, .JobID = 7, .PrimaryEnabled = true}},
      {"10 other_adb", empty, finished("install", false, false, "other_adb"),
       {.Code = "other_adb", .Model = "E4610", .Serial = "R58", .Strip = 3, .JobID = 7}},
      {"10 two_phones", empty, finished("install", false, false, "two_phones"),
       {.Code = "two_phones", .Model = "E4610", .Serial = "R58", .Strip = 1, .JobID = 7}},
      {"10 account on the phone", empty, finished("install", false, false, "account_on_phone"),
       {.Code = "account_on_phone", .Model = "E4610", .Serial = "R58", .Strip = 4, .JobID = 7}},
      {"10 not set up here", one, finished("install", false, false, "not_here"),
       {.Code = "not_here", .Model = "E4610", .Serial = "R58", .Strip = 4, .JobID = 7, .PrimaryEnabled = true}},
      {"10 held guide, phone left: live", empty,
       with(finished("install", false, false, "account_on_phone"), [](JobView& j) { j.PhoneLeft = true; }),
       {.Code = "no_phone", .Strip = 1}},
      {"10 a refusal with no held guide: live", one, finished("install", false, false, "ready"),
       {.Code = "ready", .Model = "E4610", .Serial = "R58", .Strip = 4, .PrimaryEnabled = true}},
      {"11 cable trouble reaches the live rows", with(empty, [](Readings& r) { r.CableTrouble = true; }), JobView{},
       {.Code = "no_phone", .Strip = 1, .CableHint = true}},

      // Live rows.
      {"L1 unlisted", with(seen({kyoceraDebugOn}), [](Readings& r) { r.Unlisted = true; }), JobView{},
       {.Code = "other_adb", .Strip = 3, .PrimaryEnabled = true}},
      {"L1 another adb holds it", with(seen({kyoceraDebugOff}), [](Readings& r) { r.OtherADB = true; }), JobView{},
       {.Code = "other_adb", .Strip = 3, .PrimaryEnabled = true}},
      {"L19 debugging on, not yet unlisted", seen({kyoceraDebugOn}), JobView{},
       {.Code = "connecting", .Model = "E4610", .Strip = 3}},
      {"L2 two phones", seen({kyoceraDebugOn}, {dev("A1"), dev("B2", "unauthorized")}), JobView{},
       {.Code = "two_phones", .Strip = 1}},
      {"3 running logo, the phone booted normally", one, running("logo", "write"),
       {.Code = "logo_stalled", .Model = "E4610", .Steps = logoParts, .Step = "write", .Failed = "write", .JobID = 7,
        .NotAnswering = true, .Busy = true}},
      {"L3 one device after a driver job", one, finished("driver", true, false),
       {.Code = "logo_booted_normally", .Model = "E4610", .Serial = "R58"}},
      {"L4 sealed by adb", with(one, [](Readings& r) { r.SealedSerials["R58"] = true; }), JobView{},
       {.Code = "sealed", .Model = "E4610", .Serial = "R58"}},
      {"L5 ready", one, JobView{}, {.Code = "ready", .Model = "E4610", .Serial = "R58", .Strip = 4, .PrimaryEnabled = true}},
      {"L5 model from the debugging-on row", seen({lgDebugOn}, {dev("LG1", "device", "  ", "")}), JobView{},
       {.Code = "ready", .Model = "L125DL", .Serial = "LG1", .Strip = 4, .PrimaryEnabled = true}},
      {"L6 recovery", seen({}, {dev("R58", "recovery")}), JobView{},
       {.Code = "service_screen", .Serial = "R58", .Strip = 2}},
      {"L7 authorizing", seen({}, {dev("R58", "authorizing", "E4610")}), JobView{},
       {.Code = "connecting", .Model = "E4610", .Serial = "R58", .Strip = 3}},
      {"L8 unauthorized", seen({kyoceraDebugOn}, {dev("R58", "unauthorized")}), JobView{},
       {.Code = "asking", .Model = "E4610", .Serial = "R58", .Strip = 3}},
      {"L9 offline", seen({}, {dev("R58", "offline")}), JobView{},
       {.Code = "offline", .Serial = "R58", .Strip = 3, .NotAnswering = true}},
      {"L10 service screen on USB", seen({serviceScreen, kyoceraDebugOff}), JobView{},
       {.Code = "service_screen", .Strip = 2}},
      {"L11 logo card in with an install followed", seen({kyoceraLogo}),
       with(finished("install", true, false), [](JobView& j) { j.PhoneLeft = true; }),
       {.Code = "card_in", .Model = "E4610", .Strip = 1, .InLogoMode = true}},
      {"L11 logo card in after a good logo write that left", seen({kyoceraLogo}),
       with(finished("logo", true, false), [](JobView& j) { j.PhoneLeft = true; }),
       {.Code = "card_in", .Model = "E4610", .Strip = 1, .InLogoMode = true}},
      {"L12 WinUSB in any case", seen({withDriver(kyoceraLogo, "winusb")}), JobView{},
       {.Code = "logo_ready", .Model = "E4610", .InLogoMode = true, .PrimaryEnabled = true}},
      {"L13 no WinUSB", seen({withDriver(kyoceraLogo, "usbccgp")}), JobView{},
       {.Code = "logo_needs_setup", .Model = "E4610", .InLogoMode = true, .PrimaryEnabled = true}},
      {"L14 off in the logo flow", seen({kyoceraOff}), finished("driver", true, false),
       {.Code = "logo_off", .Model = "E4610"}},
      {"L15 off", seen({kyoceraOff}), JobView{}, {.Code = "phone_off", .Model = "E4610", .Strip = 2}},
      {"L16 booted normally in the logo flow", seen({kyoceraUpdate}), finished("driver", false, false),
       {.Code = "logo_booted_normally", .Model = "E4610"}},
      {"L17 sealed by USB serial, model from the service",
       with(seen({withSerial(kyoceraDebugOff, "S1")}),
            [](Readings& r) { r.SealedSerials["S1"] = true; r.SealedModels["S1"] = "E4830"; }),
       JobView{}, {.Code = "sealed", .Model = "E4830", .Serial = "S1", .Strip = 2, .SealedUnconfirmed = true}},
      {"L17 Kyocera without a model from the service",
       with(seen({withSerial(kyoceraDebugOff, "S1")}), [](Readings& r) { r.SealedSerials["S1"] = true; }),
       JobView{}, {.Code = "sealed", .Serial = "S1", .Strip = 2, .SealedUnconfirmed = true}},
      {"L17 LG keeps its row's model",
       with(seen({withSerial(lgDebugOff, "S1")}),
            [](Readings& r) { r.SealedSerials["S1"] = true; r.SealedModels["S1"] = "E4610"; }),
       JobView{}, {.Code = "sealed", .Model = "L125DL", .Serial = "S1", .Strip = 2, .SealedUnconfirmed = true}},
      {"L17 answered not sealed", with(seen({withSerial(kyoceraDebugOff, "S1")}), [](Readings& r) { r.SealedSerials["S1"] = false; }),
       JobView{}, {.Code = "debugging_off", .Model = "E4610", .Strip = 2}},
      {"L18 update mode", seen({kyoceraUpdate, kyoceraDebugOff}), JobView{},
       {.Code = "update_mode", .Model = "E4610", .Strip = 2}},
      {"L19 LG debugging on", seen({lgChargeDebugOn}), JobView{}, {.Code = "connecting", .Model = "L125DL", .Strip = 3}},
      {"L20 debugging off", seen({kyoceraDebugOff}), JobView{}, {.Code = "debugging_off", .Model = "E4610", .Strip = 2}},
      {"L21 a person's unknown phone", with(seen({}), [](Readings& r) { r.USB = watchedStates({}, true); r.Person = true; }),
       JobView{}, {.Code = "unknown_phone"}},
      {"L21 a dealer's unknown phone", with(seen({}), [](Readings& r) { r.USB = watchedStates({}, true); }), JobView{},
       {.Code = "no_phone", .Strip = 1}},
      {"L22 nothing known", nothing, JobView{}, {.Code = "no_phone", .Strip = 1}},
      {"L22 adb not known hides its list", with(one, [](Readings& r) { r.ADBKnown = false; r.USB = watchedStates({}); }),
       JobView{}, {.Code = "no_phone", .Strip = 1}},
  };
}

// Runs the whole table with non-fatal checks, so one changed rule reports every row it disturbs
// instead of stopping at the first. The row name is the quickest way back to the rule.
TEST(Decide, EveryRow) {
  // The returned vector lives until the loop ends because the range expression binds to it
  // directly, so c stays valid throughout.
  for (const Case& c : cases()) {
    EXPECT_EQ(Decide(c.r, c.job), c.want) << c.name;
  }
}

// Compares the table and stateCodes in both directions. A code added to the list without a row
// that produces it fails the first check, and a code Decide returns without being listed fails the
// second, so a new screen needs both a list entry and a table row.
TEST(Decide, EveryCodeIsReachedAndKnown) {
  std::set<std::string> reached;
  for (const Case& c : cases()) reached.insert(Decide(c.r, c.job).Code);
  // The set compares by std::string, and a string_view does not convert to one implicitly, hence
  // the explicit copy for the lookup.
  for (std::string_view c : stateCodes) EXPECT_TRUE(reached.count(std::string(c))) << c;
  for (const std::string& code : reached) {
    EXPECT_NE(std::find(stateCodes.begin(), stateCodes.end(), code), stateCodes.end()) << code;
  }
}

// The window asks again on every change: an answer must follow from the readings and the job
// alone, never from what was decided before (a remembered phone, a cached state).
TEST(Decide, AnswersFromItsInputsAloneWhateverCameBefore) {
  const auto all = cases();
  std::vector<State> forward;
  for (const Case& c : all) forward.push_back(Decide(c.r, c.job));
  for (std::size_t i = all.size(); i-- > 0;) {
    EXPECT_EQ(Decide(all[i].r, all[i].job), forward[i]) << all[i].name << " (asked after the cases that follow it)";
    // Asked twice in a row after a different screen, the answer is still the same.
    (void)Decide(all[(i + 1) % all.size()].r, all[(i + 1) % all.size()].job);
    EXPECT_EQ(Decide(all[i].r, all[i].job), forward[i]) << all[i].name;
  }
}

// An adb entry counts in any state, even offline, since a phone that adb lists has started its
// system. On USB alone the ordinary modes count, debugging on, debugging off and update mode, but
// a phone charging while off or sitting in logo mode does not. This is what sends a logo job's
// phone to logo_booted_normally.
TEST(NormalBoot, AnyAdbDeviceOrAnOrdinaryUSBMode) {
  struct Row {
    const char* name;
    Readings r;
    bool want;
  } rows[] = {
      {"nothing", nothing, false},
      {"adb lists one", seen({}, {dev("A", "offline")}), true},
      {"debugging off", seen({kyoceraDebugOff}), true},
      {"debugging on", seen({lgDebugOn}), true},
      {"update mode", seen({kyoceraUpdate}), true},
      {"off and charging", seen({kyoceraOff}), false},
      {"logo mode", seen({kyoceraLogo}), false},
  };
  // The adb list is handed over separately from the readings that contain it; here both come from
  // the same row, so they agree.
  for (const Row& row : rows) EXPECT_EQ(normalBoot(row.r.ADB, row.r), row.want) << row.name;
}

// The order of sources is the adb entry with the job's serial, its model first and then its device
// name, and after that the model stored in the job. Blank text counts as missing at each stage.
TEST(ModelOf, AdbFirstThenTheJob) {
  JobView job{.Serial = "R58", .Model = "E4610"};
  // The serial picks the second entry, so S2720 from the unrelated phone X is passed over, and "
  // E4830 " comes back trimmed.
  EXPECT_EQ(modelOf(seen({}, {dev("X", "device", "S2720"), dev("R58", "device", " E4830 ")}), job), "E4830");
  // An empty model falls to the device name of the same entry before the job's E4610 is
  // considered.
  EXPECT_EQ(modelOf(seen({}, {dev("R58", "device", "", "cadence")}), job), "cadence");
  EXPECT_EQ(modelOf(seen({}, {dev("R58", "device")}), job), "E4610");
  // The list still holds E4830 for R58, but with ADBKnown false it must be ignored, so the job's
  // older model is used.
  EXPECT_EQ(modelOf(with(seen({}, {dev("R58", "device", "E4830")}), [](Readings& r) { r.ADBKnown = false; }), job),
            "E4610");
  // With no reading and no job the answer is an empty string, not a placeholder.
  EXPECT_EQ(modelOf(nothing, JobView{}), "");
}

}  // namespace
}  // namespace station
