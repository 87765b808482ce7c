// The guide's copy: the built-in file, key-by-key fallback from a service guide, model lookup,
// placeholders, the fixed texts around the copy, the done countdown on the manual clock and the
// walkthrough buttons.
#include "station/screen/guide.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/build_settings.hpp"
#include "installer/account_advice.hpp"

namespace station {
namespace {

using namespace std::chrono_literals;

State stateOf(const std::string& code, const std::string& model = "") {
  State s;
  s.Code = code;
  s.Model = model;
  return s;
}

// Reports a decoding failure and then goes on with an empty guide, so the caller's checks run
// without touching a missing value.
Guide decoded(const char* json) {
  auto g = decodeGuide(json);
  EXPECT_TRUE(g.ok()) << g.error().text();
  return g.ok() ? std::move(*g) : Guide{};
}

TEST(BuiltinGuide, HasEveryStateWithItsExactWords) {
  struct Row {
    const char *code, *eyebrow, *headline, *pill, *tone, *primary;
  };
  // Characters outside ASCII are written as UTF-8 bytes: C2 B7 is a middle dot, E2 80 94 a long
  // dash and E2 80 A6 an ellipsis. A hex escape takes in every hex digit that follows, so the next
  // character must not be one; here it is a space.
  const char* s1 = "STEP 1 OF 5 \xC2\xB7 INSTALL ON A PHONE";
  const char* s2 = "STEP 2 OF 5 \xC2\xB7 GET THE PHONE READY";
  const char* s3 = "STEP 3 OF 5 \xC2\xB7 ALLOW THIS COMPUTER";
  const char* s4 = "STEP 4 OF 5 \xC2\xB7 INSTALL TAMSEL VAZE";
  // Differs from the line above in one word, INSTALLING for INSTALL, and belongs to the states
  // where an install is under way or has stopped.
  const char* s4i = "STEP 4 OF 5 \xC2\xB7 INSTALLING TAMSEL VAZE";
  const char* logo = "PUT THE TAMSEL VAZE LOGO ON";
  const Row rows[] = {
      {"account_on_phone", s4, "This phone has an account on it", "Account on the phone", "amber", "Try again"},
      {"asking", s3, "Look at the phone \xE2\x80\x94 it is asking about this computer", "Waiting for your OK", "indigo", ""},
      {"card_in", s1, "Take the logo card out", "Logo card is in", "amber", ""},
      {"connecting", s3, "Connecting to the phone\xE2\x80\xA6", "Connecting", "indigo", ""},
      {"debugging_off", s2, "Turn on USB debugging on the phone", "USB debugging is off", "amber", ""},
      {"done", "", "Done \xE2\x80\x94 you can unplug the phone", "Tamsel Vaze installed", "green", ""},
      {"filtered", s4, "Something on this network changed what Tamsel Vaze sent", "Internet filter", "amber", "Try again"},
      {"install_failed", s4i, "Setup stopped at: {step}", "Setup stopped", "red", "Try again"},
      {"installing", s4i, "{step}", "Installing", "amber", ""},
      {"logo_booted_normally", logo, "The phone did not read the logo card", "Card not read", "amber", ""},
      {"logo_done", logo, "Done \xE2\x80\x94 the logo is on", "Logo on", "green", ""},
      {"logo_needs_setup", logo, "This computer needs a one-time setup", "One-time setup needed", "amber",
       "Set up this computer"},
      {"logo_off", logo, "Turn the phone on", "Phone is off", "amber", ""},
      {"logo_ready", logo, "Phone ready for the logo", "Ready for the logo", "green", "Put the logo on"},
      {"logo_stalled", logo, "The phone stopped answering during the write", "Logo not finished", "red", "Try again"},
      {"logo_writing", logo, "Writing the logo", "Writing", "indigo", ""},
      {"no_phone", s1, "Plug the phone into this computer", "Watching for a phone", "neutral", ""},
      {"not_here", s4, "This phone is not set up here", "Not set up here", "neutral", ""},
      {"offline", s3, "The phone stopped answering", "Not answering", "amber", ""},
      {"other_adb", s3, "Another program is holding the phone", "Phone is busy", "amber", "Try again"},
      {"phone_off", s1, "Turn the phone on", "Phone is off", "amber", ""},
      {"ready", s4, "The phone is ready", "Ready", "green", "Install Tamsel Vaze"},
      {"sealed", "", "This phone is already set up", "Tamsel Vaze installed", "green", ""},
      {"service_screen", s1, "The phone is on a service screen", "Service screen", "amber", ""},
      {"setup_declined", logo, "Windows did not allow the setup", "One-time setup needed", "amber",
       "Set up this computer"},
      {"two_phones", s1, "Unplug the other phones", "More than one phone", "amber", ""},
      {"unknown_phone", "", "This phone isn't one Tamsel Vaze sets up yet", "Unknown phone", "neutral", ""},
      {"update_mode", s2, "Set the phone's USB mode to Media device", "Wrong USB mode", "amber", ""},
  };
  const Guide& g = BuiltinGuide();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    // Stops the test on a missing state, since the lookup on the next line would throw.
    ASSERT_TRUE(g.States.count(r.code));
    const GuideCopy& c = g.States.at(r.code);
    EXPECT_EQ(c.Eyebrow, r.eyebrow);
    EXPECT_EQ(c.Headline, r.headline);
    EXPECT_EQ(c.Pill, r.pill);
    EXPECT_EQ(c.Tone, r.tone);
    EXPECT_EQ(c.Primary, r.primary);
    // The build's help addresses took the places marked for them.
    for (const std::string& text : {c.Body, c.Small, c.Notice}) {
      // Searches for the opening part of the mark, so a leftover is found whatever follows it
      // within the braces.
      EXPECT_EQ(text.find("{support"), std::string::npos) << text;
    }
  }
  // The absence of marks alone would also pass if the text had been dropped; this shows that the
  // address really was put in.
  EXPECT_NE(g.States.at("filtered").Small.find(settings::supportAddress()), std::string::npos);
  ASSERT_TRUE(g.SealedUnconfirmed);
  EXPECT_EQ(g.SealedUnconfirmed->Headline, "This phone looks already set up");
  EXPECT_EQ(g.SealedUnconfirmed->Pill, "May already be set up");
  // One entry for each step in the "STEP n OF 5" lines above.
  EXPECT_EQ(g.Strip.size(), 5u);
}

// The guide and the decision speak one vocabulary: every screen the decision can show has copy,
// and the guide holds no screen the station never shows.
TEST(BuiltinGuide, HasCopyForEveryStateCodeAndNoOther) {
  const Guide& g = BuiltinGuide();
  // The two loops check opposite directions, so together they require both sets of codes to be
  // equal. A code added on one side alone fails in one of them.
  for (std::string_view code : stateCodes) EXPECT_TRUE(g.States.count(std::string(code))) << code;
  for (const auto& [code, copy] : g.States) {
    EXPECT_NE(std::find(stateCodes.begin(), stateCodes.end(), code), stateCodes.end()) << code;
  }
}

TEST(BuiltinGuide, ModelsWalkthroughAndWords) {
  const Guide& g = BuiltinGuide();
  ASSERT_FALSE(g.Models.empty());
  // Collects main and secondary codes together; insert reports false for one already there, which
  // catches two models claiming the same code.
  std::set<std::string> codes;
  for (const GuideModel& m : g.Models) {
    SCOPED_TRACE(m.Model);
    // A SHA-256 digest in hex: 32 bytes, two characters each.
    EXPECT_EQ(m.PictureSHA256.size(), 64u);
    EXPECT_EQ(m.PictureURL, "/static/tamsel-devices/" + m.Lane + ".png");
    // Every code a model answers to, its own and its others, is one model's alone and finds it.
    EXPECT_TRUE(codes.insert(m.Model).second);
    // Compares addresses, so the lookup must return this very entry. An earlier entry whose code
    // also fits would be caught here.
    EXPECT_EQ(g.ModelFor(m.Model), &m);
    for (const std::string& also : m.Also) {
      EXPECT_TRUE(codes.insert(also).second) << also;
      EXPECT_EQ(g.ModelFor(also), &m) << also;
    }
  }
  // Found by what they are: a second code, and a model the station turns away.
  ASSERT_NE(g.ModelFor("L125DL"), nullptr);
  EXPECT_EQ(g.ModelFor("L125DL")->Model, "LMY120");
  ASSERT_NE(g.ModelFor("WP01"), nullptr);
  EXPECT_TRUE(g.ModelFor("WP01")->NotTamselized);
  EXPECT_FALSE(g.ModelFor("E4610")->NotTamselized);

  const auto& walk = g.States.at("debugging_off").PicturesByModel.at("E4610");
  ASSERT_EQ(walk.size(), 10u);
  EXPECT_EQ(walk.front().URL, "/static/tamsel-guide/e4610/01-home.png");
  EXPECT_EQ(walk.back().URL, "/static/tamsel-guide/e4610/10-usb-mode.png");
  for (const GuidePicture& p : walk) {
    EXPECT_EQ(p.SHA256.size(), 64u) << p.URL;
    EXPECT_FALSE(p.Say.empty()) << p.URL;
  }
  // These are raw words with their placeholders still in them; filling in the numbers is not part
  // of this lookup.
  EXPECT_EQ(g.PictureWord("counter"), "Picture {n} of {total}");
  EXPECT_EQ(g.StepName("protect"), "Protecting the phone");
  EXPECT_EQ(g.LogoPartName("backup"), "Saved a copy of the phone's old logo");
}

// Covers text that is not JSON, a top level that is no object, a field of the wrong type, and
// words that are absent or null. For the wrong type the message must give the path to the field.
TEST(LoadBuiltinGuide, StopsOnAFileThatIsNoGuide) {
  struct Case {
    const char* json;
    const char* starts;
  };
  const Case cases[] = {
      {"{", "station: guide_builtin.json is not a guide: "},
      {"[]", "station: guide_builtin.json is not a guide: "},
      {R"({"states": {"ready": {"headline": 7}}, "sealed_unconfirmed": {}})",
       "station: guide_builtin.json is not a guide: guide.\"states\".\"ready\".\"headline\" is a number"},
      {R"({"states": {}})", "station: guide_builtin.json has no sealed_unconfirmed words"},
      {R"({"sealed_unconfirmed": null})", "station: guide_builtin.json has no sealed_unconfirmed words"},
  };
  for (const Case& c : cases) {
    auto g = loadBuiltinGuide(c.json);
    ASSERT_FALSE(g.ok()) << c.json;
    // rfind with position 0 tests for a prefix. The first two messages go on with details that the
    // table leaves open.
    EXPECT_EQ(g.error().text().rfind(c.starts, 0), 0u) << g.error().text();
  }
  EXPECT_TRUE(loadBuiltinGuide(builtinGuideJson()).ok());
}

// The rule differs by kind: a state is taken whole from the service, while step names and picture
// words fall back one at a time and an empty one counts as missing.
TEST(GuideFallback, AServiceGuideFallsBackKeyByKey) {
  Guide svc = decoded(R"({
    "states": {"ready": {"headline": "Ready when you are"}, "done": {}},
    "steps": {"setup": "", "check": "Looking"},
    "picture_words": {"next": "Onward", "back": ""},
    "models": [{"model": "ZZ9", "name": "Test phone"}]
  })");
  // A state the service has is used as it stands, even empty; one it lacks is the built-in one.
  EXPECT_EQ(svc.Copy("ready").Headline, "Ready when you are");
  // The service's "ready" names no button, and the built-in "Install Tamsel Vaze" must not be
  // mixed in.
  EXPECT_EQ(svc.Copy("ready").Primary, "");
  EXPECT_EQ(svc.Copy("done"), GuideCopy{});
  EXPECT_EQ(svc.Copy("two_phones"), BuiltinGuide().States.at("two_phones"));
  // A code that neither guide knows gives empty copy, not an error.
  EXPECT_EQ(svc.Copy("no_such_state"), GuideCopy{});
  EXPECT_EQ(svc.StepName("check"), "Looking");
  // The service sends "setup" as an empty text, so the built-in name is used, unlike the empty
  // "done" state above.
  EXPECT_EQ(svc.StepName("setup"), "Setting up Tamsel Vaze");
  EXPECT_EQ(svc.StepName("unknown"), "");
  EXPECT_EQ(svc.LogoPartName("write"), "Writing the Tamsel Vaze logo");
  EXPECT_EQ(svc.PictureWord("next"), "Onward");
  EXPECT_EQ(svc.PictureWord("back"), "Back");
  EXPECT_EQ(svc.PictureWord("done"), "I did all the steps");
  ASSERT_NE(svc.ModelFor("zz9"), nullptr);
  // The code was asked for in lower case and is listed in upper case, so case does not matter for
  // the service's models either.
  EXPECT_EQ(svc.ModelFor("zz9")->Name, "Test phone");
  ASSERT_NE(svc.ModelFor("E4610"), nullptr);
  EXPECT_EQ(svc.ModelFor("E4610")->Name, "Kyocera DuraXV");
  // No sealed_unconfirmed here: the built-in words, with the debugging steps of this guide.
  State s = stateOf("sealed");
  // The state code stays "sealed"; this flag is what selects the unconfirmed words.
  s.SealedUnconfirmed = true;
  EXPECT_EQ(svc.stateCopy(s).Headline, "This phone looks already set up");
}

// Case, spaces and punctuation are ignored, and a listed code may sit inside a longer text:
// "LM-Y120VN" reduces to LMY120VN, which contains LMY120. A text with no letters or digits matches
// nothing. S2720PP also contains S2720, so with the first match winning the longer code has to be
// listed first.
TEST(GuideModelFor, MatchesByLettersAndDigitsInListOrder) {
  struct Case {
    const char* text;
    const char* model;  // "" none
  };
  const Case cases[] = {
      {"", ""},
      {"-- / ..", ""},
      {"s2720pp", "S2720PP"},
      {"S2720", "S2720"},
      {"Kyocera-S2720", "S2720"},
      {"LM-Y120VN", "LMY120"},
      {"L125DL", "LMY120"},
      {"E4610", "E4610"},
      {"e4830 ", "E4830"},
      {"B1 Plus", "B1PLUS"},
      {"Pixel 7", ""},
  };
  for (const Case& c : cases) {
    const GuideModel* m = BuiltinGuide().ModelFor(c.text);
    // No match is a null pointer, turned into an empty text here to compare with the table.
    EXPECT_EQ(m ? m->Model : "", c.model) << c.text;
  }
  // The service's list goes first, so it can claim a model before the built-in list.
  Guide svc = decoded(R"({"models": [{"model": "2720", "name": "Any 2720"}]})");
  // The built-in list has an exact entry for this code, yet the service's shorter "2720" wins.
  EXPECT_EQ(svc.ModelFor("S2720PP")->Name, "Any 2720");
}

TEST(GuideText, FillsPlaceholdersOnceAndByModel) {
  const Guide& g = BuiltinGuide();
  State failed = stateOf("install_failed", "E4610");
  // Failed and Step are set to different steps on purpose: the headline of a failed install must
  // name the one that failed, "setup", not "final".
  failed.Failed = "setup";
  failed.Step = "final";
  // The reference itself contains a placeholder. It must come out untouched in the notice, which
  // shows that text put in by one replacement is not searched again.
  failed.Reference = "TV-{step}-7";
  GuideCopy c = g.Text(failed);
  EXPECT_EQ(c.Headline, "Setup stopped at: Setting up Tamsel Vaze");
  EXPECT_EQ(c.Notice, "We have told Tamsel Vaze what happened. Reference TV-{step}-7.");

  State stalled = stateOf("logo_stalled", "E4610");
  // "write" is a part of the logo job, not an install step, so for this state the name has to come
  // from the logo part names.
  stalled.Failed = "write";
  GuideCopy sc = g.Copy("logo_stalled");
  sc.Headline = "Stopped at {step}";
  // Holds one changed state and nothing else, so the part name comes from the built-in guide while
  // the headline comes from here.
  Guide svc;
  svc.States["logo_stalled"] = sc;
  EXPECT_EQ(svc.Text(stalled).Headline, "Stopped at Writing the Tamsel Vaze logo");

  State installing = stateOf("installing");
  // While an install runs there is no failed step, and the placeholder takes the current one.
  installing.Step = "protect";
  EXPECT_EQ(g.Text(installing).Headline, "Protecting the phone");

  EXPECT_NE(g.Text(stateOf("ready", "E4610")).Body.find("on this Kyocera DuraXV."), std::string::npos);
  EXPECT_NE(g.Text(stateOf("ready")).Body.find("on this phone."), std::string::npos);
  // The model is found but has no name, so the text must fall back to "this phone" just as it does
  // for no model at all.
  Guide nameless = decoded(R"({"models": [{"model": "QQ1"}]})");
  EXPECT_NE(nameless.Text(stateOf("ready", "QQ1")).Body.find("on this phone."), std::string::npos);

  // By-model replacements: the LG's own steps and body, the Kyocera steps for the rest.
  EXPECT_EQ(g.Text(stateOf("debugging_off", "LM-Y120")).HandSteps,
            g.Copy("debugging_off").HandStepsByModel.at("LMY120"));
  EXPECT_EQ(g.Text(stateOf("debugging_off", "E4610")).HandSteps, g.Copy("debugging_off").HandSteps);
  // An LG phone with an account: the window gives the advice the install refused with.
  EXPECT_EQ(g.Text(stateOf("account_on_phone", "L125DL")).Body, installer::accountAdvice("lg"));
  EXPECT_EQ(g.Text(stateOf("account_on_phone", "LM-Y120VN")).Body, installer::accountAdvice("lg"));
  // This model has no body of its own for the state, so the common one is shown.
  EXPECT_EQ(g.Text(stateOf("account_on_phone", "E4610")).Body, g.Copy("account_on_phone").Body);
  EXPECT_NE(g.Text(stateOf("debugging_off", "LMY120")).HandSteps.at(0).find("##"), std::string::npos);
}

// An unconfirmed seal borrows from "debugging_off": its own headline and tone, but that state's
// steps and walkthrough pictures. Without the flag the same code shows neither.
TEST(GuideText, SealedUnconfirmedShowsTheDebuggingSteps) {
  const Guide& g = BuiltinGuide();
  State s = stateOf("sealed", "E4610");
  s.SealedUnconfirmed = true;
  GuideCopy c = g.Text(s);
  EXPECT_EQ(c.Headline, "This phone looks already set up");
  EXPECT_EQ(c.Tone, "amber");
  EXPECT_EQ(c.HandSteps, g.Copy("debugging_off").HandSteps);
  EXPECT_EQ(g.Pictures(s).size(), 10u);
  EXPECT_TRUE(g.Pictures(stateOf("sealed", "E4610")).empty());
  EXPECT_EQ(g.Text(stateOf("sealed", "E4610")).Headline, "This phone is already set up");

  EXPECT_EQ(g.Pictures(stateOf("debugging_off", "E4610")).size(), 10u);
  // The walkthrough exists for particular models; one without it, or an unknown model, gives an
  // empty list and not another model's pictures.
  EXPECT_TRUE(g.Pictures(stateOf("debugging_off", "S2720")).empty());
  EXPECT_TRUE(g.Pictures(stateOf("debugging_off")).empty());
}

TEST(GuideTexts, FixedTextsAroundTheCopy) {
  // A percentage above 100 is shown as 100, so 150 becomes "100%". The final true adds "still
  // working".
  EXPECT_EQ(PartDetail("setup", "launcher", 150, true),
            "Installing the home screen \xC2\xB7 100% \xC2\xB7 still working");
  // A negative number means there is no percentage to show. Zero is a real value and is printed,
  // as the next line checks.
  EXPECT_EQ(PartDetail("setup", "pictures", -1, false), "Installing the pictures app");
  EXPECT_EQ(PartDetail("setup", "phone_app", 0, false), "Installing the phone app \xC2\xB7 0%");
  EXPECT_EQ(PartDetail("check", "", 42, false), "Looking the phone over \xC2\xB7 42%");
  EXPECT_EQ(PartDetail("final", "", -5, true), "Making sure everything is in place \xC2\xB7 still working");
  // Known steps bring their own sentence even when no part is named.
  EXPECT_EQ(PartDetail("protect", "", -1, false), "The phone restarts once here \xE2\x80\x94 leave it plugged in");
  EXPECT_EQ(PartDetail("", "", -1, false), "Installing the phone app");

  // Without a name nobody is signed in, so the number 12 is ignored. With one, the last argument
  // chooses between a person and a dealer, and a dealer number of 0 is left out.
  EXPECT_EQ(BannerLeft("", 12, false), "Not signed in yet");
  EXPECT_EQ(BannerLeft("Ann", 0, true), "Signed in as Ann");
  EXPECT_EQ(BannerLeft("Cell Shop", 0, false), "Dealer: Cell Shop");
  EXPECT_EQ(BannerLeft("Cell Shop", 42, false), "Dealer: Cell Shop \xC2\xB7 Dealer #42");

  GuideCopy done = BuiltinGuide().Copy("done");
  EXPECT_EQ(LevelDoneCopy("email", done).Pill, "Tamselized: Talk, text and email");
  EXPECT_EQ(LevelDoneCopy("standard", done).Pill, "Tamselized: Talk and text");
  // An empty or unknown level returns the copy unchanged; the known ones above replace the pill.
  EXPECT_EQ(LevelDoneCopy("", done), done);
  EXPECT_EQ(LevelDoneCopy("gold", done), done);

  EXPECT_EQ(SignOutCountdown(42), "You will be signed out automatically in 42 seconds.");
}

// For a person, "done" and "sealed" get words of their own, while a state such as "ready" keeps
// the guide's text.
TEST(GuideTexts, PersonCopy) {
  const Guide& g = BuiltinGuide();
  State done = stateOf("done", "E4610");
  done.Serial = "ABC123";
  GuideCopy c = PersonCopy(g, done);
  EXPECT_EQ(c.Headline, "Done \xE2\x80\x94 this phone is secured");
  EXPECT_EQ(c.Body, "Kyocera DuraXV \xC2\xB7 serial ABC123. It is in the Tamsel Vaze register as of today.");
  EXPECT_EQ(c.Primary, "Sign out now");
  EXPECT_EQ(c.Tone, "green");
  // The person's text is complete in itself, so nothing from the guide's own small print or notice
  // may be left under it.
  EXPECT_TRUE(c.Small.empty() && c.Notice.empty());
  // With neither model nor serial the sentence shrinks to "This phone.", with no gap or separator
  // left behind.
  EXPECT_EQ(PersonDoneCopy(g, stateOf("done")).Body, "This phone. It is in the Tamsel Vaze register as of today.");

  GuideCopy sealed = PersonCopy(g, stateOf("sealed", "E4610"));
  EXPECT_EQ(sealed.Headline, "This phone is already secured");
  // Takes as many characters from the end as the address has, plus one for the full stop, so the
  // body must close with exactly that.
  EXPECT_EQ(sealed.Body.substr(sealed.Body.size() - settings::supportAddress().size() - 1),
            std::string(settings::supportAddress()) + ".");
  State unconfirmed = stateOf("sealed", "E4610");
  unconfirmed.SealedUnconfirmed = true;
  GuideCopy maybe = PersonCopy(g, unconfirmed);
  EXPECT_EQ(maybe.Pill, "May already be secured");
  EXPECT_EQ(maybe.HandSteps, g.Copy("debugging_off").HandSteps);
  EXPECT_EQ(PersonCopy(g, stateOf("ready", "E4610")), g.Text(stateOf("ready", "E4610")));
}

// Time is passed in with each call and the clock is read just once, so every moment is an offset
// from t. A Reading holds the seconds left, whether the countdown runs, and whether the time is
// up.
TEST(DoneCountdown, RunsSixtySecondsFromDone) {
  base::ManualClock clock;
  DoneCountdown d;
  State done = stateOf("done");
  State busy = stateOf("installing");
  busy.Busy = true;
  State idle = stateOf("no_phone");
  const base::TimePoint t = clock.now();
  using R = DoneCountdown::Reading;

  EXPECT_EQ(d.Observe(t, true, idle), (R{0, false, false}));
  // The second argument gates the countdown: while it is false, even "done" does not start it.
  EXPECT_EQ(d.Observe(t, false, done), (R{0, false, false}));
  EXPECT_EQ(d.Observe(t, true, done), (R{60, true, false}));
  // Seconds are rounded up: after 999 ms there are 59.001 left and it shows 60, and after a full
  // second 59. So 0 appears just when the time is really up.
  EXPECT_EQ(d.Observe(t + 999ms, true, done), (R{60, true, false}));
  EXPECT_EQ(d.Observe(t + 1s, true, done), (R{59, true, false}));
  EXPECT_EQ(d.Observe(t + 59500ms, true, idle), (R{1, true, false}));  // keeps running off "done"
  EXPECT_EQ(d.Observe(t + 60s, true, idle), (R{0, true, true}));
  // Stays at "time up" on later calls until something stops it, so a caller that looks late still
  // sees it.
  EXPECT_EQ(d.Observe(t + 90s, true, idle), (R{0, true, true}));

  // A busy state stops it; it starts again only on a new "done".
  EXPECT_EQ(d.Observe(t + 91s, true, busy), (R{0, false, false}));
  EXPECT_EQ(d.Observe(t + 92s, true, idle), (R{0, false, false}));
  // A new "done" starts a full 60 seconds from this moment; nothing of the first run is carried
  // over.
  EXPECT_EQ(d.Observe(t + 100s, true, done), (R{60, true, false}));
  d.Reset();
  // Without the reset 30 seconds would be left, as the run began at t + 100 s. After it the same
  // "done" counts as new and starts again at 60.
  EXPECT_EQ(d.Observe(t + 130s, true, done), (R{60, true, false}));

  // Another phone ready to install stops it too: its button and a sign-out would contradict.
  State ready = stateOf("ready");
  EXPECT_EQ(d.Observe(t + 140s, true, ready), (R{0, false, false}));
  // Once stopped by "ready", an idle state does not bring it back.
  EXPECT_EQ(d.Observe(t + 141s, true, idle), (R{0, false, false}));
}

TEST(Walk, ButtonsByPhaseAndPosition) {
  struct Case {
    Walk walk;
    const char *left, *right;
  };
  const Case cases[] = {
      {{0, 10, WalkPhase::pictures}, "", "Next picture"},
      {{1, 10, WalkPhase::pictures}, "Back", "Next picture"},
      {{9, 10, WalkPhase::pictures}, "Back", "I did all the steps"},
      {{0, 1, WalkPhase::pictures}, "", "I did all the steps"},
      {{9, 10, WalkPhase::checking}, "", ""},
      {{9, 10, WalkPhase::stillOff}, "Back", "Start again"},
  };
  for (const Case& c : cases) {
    auto [left, right] = c.walk.Buttons(BuiltinGuide());
    EXPECT_EQ(left, c.left) << c.walk.Index << "/" << c.walk.Total;
    EXPECT_EQ(right, c.right) << c.walk.Index << "/" << c.walk.Total;
  }
  // The outer parentheses are needed because the preprocessor would otherwise split the argument
  // at the commas inside the braces.
  EXPECT_TRUE((Walk{9, 10, WalkPhase::pictures}.Last()));
  EXPECT_FALSE((Walk{8, 10, WalkPhase::pictures}.Last()));
}

}  // namespace
}  // namespace station
