/*
 * Exercises setting up USB drivers from both ends: the job that works through the identities the
 * server sent, and the exchange between a parent and the separate step that does the binding. A
 * fake platform answers the job from a table, so the tests can see how single outcomes combine
 * into one result with its error text, guide and fault mark. The exchange is tested through
 * callbacks in place of a real process: the parent makes an empty result file, runs the step, then
 * reads the file or falls back on the exit code. A decline travels through both halves as its own
 * flag, apart from the message.
 */
#include "station/driver_job.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/files.hpp"

#include "station/jobs.hpp"

namespace station {
namespace {

// Answers each identity's binding from a table keyed by its text form; unknown ones fail to run.
class BindingPlatform final : public Platform {
 public:
  std::map<std::string, BindResult> answers;
  // Filled before the lookup, so identities that fail or decline are recorded too, in the order
  // they were asked.
  std::vector<std::string> asked;
  bool declineAsError = false;  // unknown ones: the system's decline as an error instead
  base::Result<BindResult> BindDriver(const Identity& id) override {
    asked.push_back(id.String());
    auto it = answers.find(id.String());
    // Reached just for identities missing from the table; a listed answer is returned whatever
    // this flag says.
    if (it == answers.end() && declineAsError) return base::Error(errBindDeclined);
    if (it == answers.end()) return base::Error("the driver step did not finish within 5m0s");
    return it->second;
  }
  base::Result<std::unique_ptr<Pipe>> OpenPipe(const Identity&) override { return base::Error("no pipes here"); }
  base::Result<std::vector<IdentityState>> Presence(const std::vector<Identity>& ids) override {
    std::vector<IdentityState> out;
    for (const Identity& id : ids) {
      IdentityState st;
      // Assigns the Identity part of the state alone, since IdentityState derives from it. Present
      // is set separately on the next line.
      static_cast<Identity&>(st) = id;
      st.Present = present;
      out.push_back(st);
    }
    return out;
  }
  // One value for all identities: the job sees either every one of them plugged in or none.
  bool present = false;
};

// JSON has no hex, so the numbers are decimal: 1154 is 0x0482, 2724 is 0x0aa4 and 2719 is 0x0a9f.
// An "mi" of -1 means no interface and gives "0482:0aa4"; an "mi" of 0 is a real interface and
// gives "0482:0a9f:00". The table keys must match these forms exactly.
const Json kTwo = Json::parse(R"({"identities":[
  {"vid":1154,"pid":2724,"mi":-1,"name":"Kyocera logo mode","purpose":"logo"},
  {"vid":1154,"pid":2719,"mi":0,"name":"Kyocera update mode"}]})");
// The fields run identity, ok, already set up, driver, message, declined. The last is left out
// here and so is false.
const BindResult kBound{"0482:0aa4", true, false, "WinUSB", "Kyocera logo mode is set up on this computer."};
const BindResult kDeclined{"0482:0a9f:00", false, false, "", "The Windows prompt was declined — nothing was changed.", true};

// One success does not rescue the job. The error is the declined step's message alone, without the
// good one's, while Data still carries both results in payload order.
TEST(DriverJob, OneBoundOneDeclined) {
  base::ManualClock clock;
  BindingPlatform platform;
  platform.answers = {{"0482:0aa4", kBound}, {"0482:0a9f:00", kDeclined}};
  platform.present = true;  // declining is the dealer's choice, never a fault
  Jobs jobs({.platform = &platform, .clock = &clock});
  Result r = jobs.driver(kTwo);
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Error, kDeclined.Message);
  EXPECT_EQ(r.guide, "setup_declined");
  EXPECT_FALSE(r.Fault);
  EXPECT_EQ(platform.asked, (std::vector<std::string>{"0482:0aa4", "0482:0a9f:00"}));
  EXPECT_EQ(r.Data, (Json{{"results", {bindResultJson(kBound), bindResultJson(kDeclined)}}}));
  // Pins the exact text, not just the values, because the keys come out in alphabetical order and
  // a renamed or added key would change it.
  EXPECT_EQ(bindResultJson(kBound).dump(),
            R"({"already":false,"driver":"WinUSB","identity":"0482:0aa4","message":"Kyocera logo mode is set up on this computer.","ok":true})");
}

// The same two failures are run with the phone absent and then present; the fault mark is the one
// expectation that changes between the rounds.
TEST(DriverJob, FailuresJoinAndAPresentPhoneMakesThemAFault) {
  base::ManualClock clock;
  for (bool present : {false, true}) {
    SCOPED_TRACE(present);
    BindingPlatform platform;  // knows no identity: each step fails to run at all
    platform.present = present;
    Jobs jobs({.platform = &platform, .clock = &clock});
    Result r = jobs.driver(kTwo);
    EXPECT_FALSE(r.OK);
    // The two messages are joined by one space and equal ones are not merged, so the sentence
    // stands twice.
    EXPECT_EQ(r.Error, "the driver step did not finish within 5m0s the driver step did not finish within 5m0s");
    EXPECT_EQ(r.Fault, present);
    EXPECT_EQ(r.guide, "");
    ASSERT_EQ((*r.Data)["results"].size(), 2u);
    // A step that failed to run still gets an entry in the results, under its own identity, so the
    // list stays as long as the payload's.
    EXPECT_EQ((*r.Data)["results"][1]["identity"], "0482:0a9f:00");
  }
  BindingPlatform platform;
  platform.answers = {{"0482:0aa4", kBound}, {"0482:0a9f:00", kBound}};
  Jobs jobs({.platform = &platform, .clock = &clock});
  EXPECT_TRUE(jobs.driver(kTwo).OK);
  // Covers a missing list, a payload that is no object, an empty list, an entry whose "vid" is
  // text, and JSON null. They all end in the same refusal and must not throw.
  for (const char* payload : {"{}", "[]", R"({"identities":[]})", R"({"identities":[{"vid":"x"}]})", "null"}) {
    Result r = jobs.driver(Json::parse(payload));
    EXPECT_FALSE(r.OK) << payload;
    EXPECT_EQ(r.Error, "the server sent no USB identities to set up") << payload;
  }
}

// A decline is what the step says it is, never what its sentence happens to contain.
TEST(DriverJob, DeclinedIsTheResultsOwnWordNotItsSentence) {
  base::ManualClock clock;
  // Neither text nor language hints at a refusal in English; the final true is the sole sign of
  // it.
  const BindResult saidNo{"0482:0aa4", false, false, "", "Nein, danke.", true};
  // The reverse case: the message says "declined" but the flag is false, so a job that searched
  // the text would pick the wrong guide.
  const BindResult wentWrong{"0482:0a9f:00", false, false, "", "the prompt was declined by a broken driver store", false};
  struct Case {
    const char* name;
    std::map<std::string, BindResult> answers;  // unnamed identities fail to run at all
    std::string guide;
  } cases[] = {
      {"declined, whatever its words", {{"0482:0aa4", saidNo}, {"0482:0a9f:00", kBound}}, "setup_declined"},
      {"failed, whatever its words", {{"0482:0aa4", kBound}, {"0482:0a9f:00", wentWrong}}, ""},
      {"one of each", {{"0482:0aa4", saidNo}, {"0482:0a9f:00", wentWrong}}, "setup_declined"},
  };
  // With one decline and one failure the decline decides the guide, as the third case shows. The
  // platform is built anew per case, so answers do not carry over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BindingPlatform platform;
    platform.answers = c.answers;
    Jobs jobs({.platform = &platform, .clock = &clock});
    Result r = jobs.driver(kTwo);
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.guide, c.guide);
  }
  // A platform that hands the decline back as an error still counts as the dealer's no.
  BindingPlatform platform;
  platform.declineAsError = true;
  Jobs jobs({.platform = &platform, .clock = &clock});
  Result r = jobs.driver(kTwo);
  EXPECT_EQ(r.guide, "setup_declined");
  // Both identities are missing from the table, so the decline's own text appears once for each,
  // joined like other failures.
  EXPECT_EQ(r.Error, "the prompt was declined the prompt was declined");
}

// Goes in by Run instead of calling driver directly, which proves that the kind "driver" leads to
// the same work and that the payload reaches it whole: two identities asked.
TEST(DriverJob, DriverJobsRunThroughTheRunner) {
  base::ManualClock clock;
  BindingPlatform platform;
  platform.answers = {{"0482:0aa4", kBound}, {"0482:0a9f:00", kBound}};
  Jobs jobs({.platform = &platform, .clock = &clock});
  Frame job;
  job.Kind = "driver";
  job.Payload = kTwo;
  Result r = jobs.Run(base::Context::background(), job);
  EXPECT_TRUE(r.OK);
  EXPECT_FALSE(r.Refused);
  EXPECT_EQ(platform.asked.size(), 2u);
}

// The accepted form is braces around hex groups of 8-4-4-4-12, returned in upper case. Missing
// braces, a digit too few or too many, a wrong separator, a letter past f and anything after the
// closing brace, even one space, are refused, not repaired.
TEST(BindProtocol, CanonicalGUID) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"{dee824ef-729b-4a0e-9c14-b7117d33a817}", "{DEE824EF-729B-4A0E-9C14-B7117D33A817}"},
      {"{DEE824EF-729B-4A0E-9C14-B7117D33A817}", "{DEE824EF-729B-4A0E-9C14-B7117D33A817}"},
      {"dee824ef-729b-4a0e-9c14-b7117d33a817", nullptr},
      {"{dee824ef-729b-4a0e-9c14-b7117d33a81}", nullptr},
      {"{dee824ef-729b-4a0e-9c14-b7117d33a8170}", nullptr},
      {"{dee824ef-729b-4a0e-9c14+b7117d33a817}", nullptr},
      {"{gee824ef-729b-4a0e-9c14-b7117d33a817}", nullptr},
      {"{dee824ef-729b-4a0e-9c14-b7117d33a817} ", nullptr},
      {"{dee824ef-729b-4a0e-9c14-b7117d33a817}\" --x", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto got = canonicalGUID(c.in);
    if (c.want) {
      // ASSERT, not EXPECT, because the next line dereferences the optional and that is undefined
      // when it is empty.
      ASSERT_TRUE(got.has_value()) << c.in;
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_FALSE(got.has_value()) << c.in;
    }
  }
}

// Sets no interface number, so its text form is "0482:0aa4" without a third part.
Identity logoIdentity(std::string guid = "") {
  Identity id;
  id.VID = 0x0482;
  id.PID = 0x0aa4;
  id.Name = "Kyocera logo mode";
  id.Purpose = "logo";
  id.InterfaceGUID = std::move(guid);
  return id;
}

// A complete result in the file is taken as it is, even beside exit code 1. Otherwise code 0
// becomes "set up", 2 becomes "already set up", and other codes become a failure naming the code.
// The text {"ok":true} is valid JSON but lacks the rest, so it counts as no result.
TEST(BindProtocol, TheParentReadsTheResultFileElseTheExitCode) {
  struct Case {
    std::string written;  // what the step leaves in the file
    // Has to hold 3221225477, which is above the signed 32-bit limit of 2147483647; in a signed
    // type of that size the message would show a negative number.
    StepExit code;
    BindResult want;
  } cases[] = {
      {bindResultJson(kBound).dump(), 1, kBound},  // the file wins over the code
      {bindStepResultJson(kDeclined).dump(), 1, kDeclined},
      {"", 0, {"0482:0aa4", true, false, "WinUSB", "Kyocera logo mode is set up on this computer."}},
      {"", 2, {"0482:0aa4", true, true, "WinUSB", "Kyocera logo mode is already set up on this computer."}},
      {"not json", 4, {"0482:0aa4", false, false, "", "The driver step ended (code 4) without saying what happened."}},
      {R"({"ok":true})", 1, {"0482:0aa4", false, false, "", "The driver step ended (code 1) without saying what happened."}},
      // A step that crashed (an access violation, 0xC0000005): its code as the DWORD it is.
      {"", 3221225477u,
       {"0482:0aa4", false, false, "", "The driver step ended (code 3221225477) without saying what happened."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written + " / " + std::to_string(c.code));
    std::filesystem::path seen;
    std::filesystem::path made;
    auto r = bindThroughChild(
        logoIdentity("{dee824ef-729b-4a0e-9c14-b7117d33a817}"),
        [&](const std::string& identity, const std::filesystem::path& file, const std::string& guid) -> base::Result<StepExit> {
          // Checks in here use EXPECT because ASSERT returns without a value, which does not
          // compile in a lambda that returns a result.
          EXPECT_EQ(identity, "0482:0aa4");
          // The identity was given a lower-case GUID, so the parent has already put it in
          // canonical form when the step gets it.
          EXPECT_EQ(guid, "{DEE824EF-729B-4A0E-9C14-B7117D33A817}");
          EXPECT_EQ(base::readFile(file).value(), "");  // made empty before the step runs
          seen = file;
          if (base::Error err = base::writeFile(file, c.written)) return err;
          return c.code;
        },
        kPromptDeclined,
        [&](const std::filesystem::path& path) -> base::Result<std::filesystem::path> {
          EXPECT_FALSE(std::filesystem::exists(path));  // a name not taken yet
          EXPECT_EQ(path.filename(), "result.json");
          made = path;
          return plainResultFile(path);
        });
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, c.want);
    EXPECT_EQ(seen, made);  // the step is handed what the system's maker gave
    // Both the file and the folder made for it are gone once the call returns, whatever the step
    // wrote or returned.
    EXPECT_FALSE(std::filesystem::exists(seen));
    EXPECT_FALSE(std::filesystem::exists(seen.parent_path()));
  }
}

TEST(BindProtocol, RefusalsBeforeAndAroundTheStep) {
  int runs = 0;
  // Counts its calls, so the cases below can prove that a refusal came before the step was
  // started.
  auto never = [&](const std::string&, const std::filesystem::path&, const std::string&) -> base::Result<StepExit> {
    ++runs;
    return 0;
  };
  // A malformed GUID is an answer about this identity, not a breakdown: the call succeeds and
  // carries a result that is not ok.
  auto bad = bindThroughChild(logoIdentity("{not-a-guid}"), never, kPromptDeclined);
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ(*bad, (BindResult{"0482:0aa4", false, false, "", "the server sent a malformed interface GUID"}));
  EXPECT_EQ(runs, 0);

  auto declined = bindThroughChild(
      logoIdentity(),
      [](const std::string&, const std::filesystem::path&, const std::string& guid) -> base::Result<StepExit> {
        EXPECT_EQ(guid, "");
        // Keeps the identity of errBindDeclined under a different text. The parent still reports a
        // decline with its own sentence, so it goes by the error's identity and not its words.
        return base::Error::wrapTextAs(errBindDeclined, "ShellExecuteEx: cancelled (1223)", base::Error("x"));
      },
      kPromptDeclined);
  ASSERT_TRUE(declined.ok());
  EXPECT_EQ(*declined, (BindResult{"0482:0aa4", false, false, "", std::string(kPromptDeclined), true}));

  auto failed = bindThroughChild(
      logoIdentity(),
      [](const std::string&, const std::filesystem::path&, const std::string&) -> base::Result<StepExit> {
        return base::Error("the driver step did not finish within 5m0s");
      },
      kPromptDeclined);
  // An error other than a decline passes through unchanged as an error, with no result made up for
  // it.
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "the driver step did not finish within 5m0s");

  auto unmade = bindThroughChild(logoIdentity(), never, kPromptDeclined,
                                 [](const std::filesystem::path&) -> base::Result<std::filesystem::path> {
                                   return base::Error("CreateFile result.json: The file exists.");
                                 });
  // When the result file cannot be made the step is not run, and the cause is kept after the
  // parent's own prefix.
  ASSERT_FALSE(unmade.ok());
  EXPECT_EQ(unmade.error().text(), "could not make the driver step's result file: CreateFile result.json: The file exists.");
  EXPECT_EQ(runs, 0);
}

// Code 0 means newly bound, 2 already bound, 1 refused, declined or failed, and 4 that the result
// could not be written. Apart from the last, the file must also give the reason, so parent and
// step agree on both channels.
TEST(BindProtocol, TheStepChecksItsInputsAndSaysHowItEnded) {
  const BindResult already{"0482:0aa4:01", true, true, "WinUSB", "USB 0482:0AA4 is already set up on this computer."};
  struct Case {
    const char* identity;
    const char* guid;
    bool elevated;
    BindResult bound;  // what binding gives, when it is reached
    bool writes;       // whether the result file can be written
    int code;
    std::string message;  // in the file
    bool declined;        // in the file
  } cases[] = {
      {"0482:0aa4", "", true, kBound, true, 0, kBound.Message, false},
      {"0482:0aa4:01", "{dee824ef-729b-4a0e-9c14-b7117d33a817}", true, already, true, 2, already.Message, false},
      {"0482:0aa4", "{dee824ef}", true, kBound, true, 1, "the server sent a malformed interface GUID", false},
      {"0482", "", true, kBound, true, 1, "bad USB identity \"0482\" — want vid:pid or vid:pid:mi", false},
      {"0482:0aa4", "", false, kBound, true, 1, "nope.", true},
      {"0482:0aa4", "", true, kDeclined, true, 1, kDeclined.Message, true},
      {"0482:0aa4", "", true, kBound, false, 4, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.identity) + " " + c.guid);
    std::string written;
    std::vector<std::string> boundAs;
    BindStepSeams seams;
    // The callbacks hold references to this round's case and locals, which is sound because they
    // are used within the same round.
    seams.elevated = [&] { return c.elevated; };
    seams.notElevated = "nope.";
    seams.bind = [&](const Identity& id, const std::string& guid) {
      boundAs.push_back(id.String() + " " + id.Name + " " + guid);
      return c.bound;
    };
    seams.writeResult = [&](const std::filesystem::path& path, std::string_view bytes) {
      EXPECT_EQ(path, std::filesystem::path("result.json"));
      if (!c.writes) return base::Error("the result file is a link — refusing to write through it");
      written = std::string(bytes);
      return base::Error();
    };
    EXPECT_EQ(runBindStep(c.identity, "result.json", c.guid, seams), c.code);
    // In the row that cannot write, nothing reaches "written", so there is no result to parse and
    // the code is the whole check.
    if (c.writes) {
      auto r = parseBindResult(written);
      ASSERT_TRUE(r.has_value()) << written;
      EXPECT_EQ(r->Message, c.message);
      EXPECT_EQ(r->Declined, c.declined);
    }
    // The row with an interface and a GUID shows what binding receives: the interface kept as
    // ":01", a name built from the ids since the command line carries none, and the GUID in upper
    // case.
    if (c.code == 2) {
      EXPECT_EQ(boundAs, (std::vector<std::string>{"0482:0aa4:01 USB 0482:0AA4 {DEE824EF-729B-4A0E-9C14-B7117D33A817}"}));
    }
  }
  // No result path: the code alone says how it went.
  BindStepSeams seams;
  seams.elevated = [] { return true; };
  seams.bind = [](const Identity&, const std::string&) { return kBound; };
  // Fails if it is called, which would turn the code into 4; the expected 0 shows that an empty
  // path skips writing.
  seams.writeResult = [](const std::filesystem::path&, std::string_view) { return base::Error("not asked"); };
  EXPECT_EQ(runBindStep("0482:0aa4", "", "", seams), 0);
}

}  // namespace
}  // namespace station
