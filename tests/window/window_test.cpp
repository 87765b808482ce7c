#include "window/window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>

#include "base/build_settings.hpp"
#include "paint/footer.hpp"
#include "paint/palette.hpp"
#include "paint/signin.hpp"
#include "station/client.hpp"
#include "station/dealer_questions.hpp"
#include "window/fake_host.hpp"

namespace {

using window::Message;
using window::TimerId;
using windowtest::FakeHost;
namespace control = paint::control;

// A person gets dealer number 0 and a dealer 42. The close and sign-out tests turn on this
// difference.
station::Credentials signedIn(bool person) {
  station::Credentials c;
  c.AccountName = person ? "ana@example.com" : "Corner Phones";
  c.DealerNumber = person ? 0 : 42;
  c.Person = person;
  return c;
}

struct Rig {
  base::ManualClock clock;
  FakeHost host;
  windowtest::FakeService service;
  windowtest::Tasks tasks;
  window::WindowUI ui{"https://tamsel.example", nullptr, clock};
  // The addresses the window opened a new e-mail to, and what opening one answers.
  std::vector<std::string> mails;
  base::Error mailResult;
  std::unique_ptr<window::Window> w;

  explicit Rig(bool person = false, unsigned dpi = 96) {
    host.dpiValue = dpi;
    ui.attach(&host);
    ui.SignedIn(signedIn(person));
    w = std::make_unique<window::Window>(host, ui, &service, base::Context::background(), clock, tasks.spawn(),
                                         [this](std::string_view address) {
                                           mails.emplace_back(address);
                                           return mailResult;
                                         });
    host.aboutClosed = [this] { w->aboutClosed(); };
    show("no_phone");
  }
  ~Rig() {
    w.reset();
    ui.attach(nullptr);
  }
  void show(station::View v) {
    service.view = std::move(v);
    w->refresh();
  }
  void show(std::string_view code) { show(windowtest::viewOf(code)); }
  // The background tasks run and their messages are handled.
  void settle() {
    tasks.runAll();
    host.deliver(*w);
  }
};

// A view whose primary button can be pressed; the tests that press it or check that it is enabled
// start from this.
station::View ready() {
  station::View v = windowtest::viewOf("ready");
  v.State.PrimaryEnabled = true;
  return v;
}

TEST(WindowLayout, At144DpiControlsAndThePaneScaleByHalfAgain) {
  EXPECT_EQ(window::scaled(10.5f, 144), 16);
  EXPECT_EQ(window::scaled(paint::paneWidth, 144), std::lround(1.5 * paint::paneWidth));
  EXPECT_EQ(window::scaled(paint::paneHeight, 144), std::lround(1.5 * paint::paneHeight));
  EXPECT_EQ(window::scaled(paint::paneWidth, 96), std::lround(paint::paneWidth));

  // The primary button lands where the footer's layout at 1.5 × wants it, rounded per edge.
  Rig rig(false, 144);
  rig.show(ready());
  testsupport::RecordingCanvas g;
  g.setup(paint::TextQuality::high, 1.5f);
  const paint::PlacedControl c = paint::layoutFooter(g, rig.w->painter(), rig.w->scene(), rig.w->plan());
  ASSERT_TRUE(c.show);
  const window::DeviceRect r = rig.host.buttons[control::primary].rect;
  EXPECT_EQ(r, (window::DeviceRect{window::scaled(c.x, 144), window::scaled(c.y, 144), window::scaled(c.w, 144),
                                   window::scaled(c.h, 144)}));
  EXPECT_EQ(r.h, 48);  // 32 logical pixels
}

TEST(WindowLayout, ButtonsFollowTheFooterPlanAndFocusLeavesAHiddenButton) {
  Rig rig;
  rig.show(ready());
  const FakeHost::Button& primary = rig.host.buttons[control::primary];
  EXPECT_TRUE(primary.shown);
  EXPECT_TRUE(primary.enabled);
  EXPECT_EQ(primary.label, rig.service.view.Copy.Primary);
  EXPECT_TRUE(rig.host.buttons[control::signOut].shown);
  EXPECT_EQ(rig.host.buttons[control::signOut].label, "Sign out");

  // Focus entering the window passes to the primary button. When a refresh then hides that button
  // the focus has to drop to 0, or the keyboard would stay on a control nobody can see.
  rig.w->focusEntered();
  EXPECT_EQ(rig.host.focus, control::primary);
  rig.show("no_phone");
  EXPECT_FALSE(rig.host.buttons[control::primary].shown);
  EXPECT_EQ(rig.host.focus, 0);
}

// A turn of the spinner repaints the spinner's own square, not the pane; before the first paint
// (no spinner drawn yet) the whole pane.
TEST(WindowSpinner, ATurnRepaintsOnlyWhereTheSpinnerIs) {
  Rig rig(false, 144);
  station::View v = windowtest::viewOf("installing");
  // A busy view with a current step among its steps gives the pane a spinner to draw, and the
  // refresh starts the spinner's timer.
  v.State.Busy = true;
  v.State.Steps = {"check", "setup", "final"};
  v.State.Step = "setup";
  rig.show(v);
  ASSERT_TRUE(rig.host.timers.contains(TimerId::spinner));
  // Refreshes so far may have repainted the pane too, so the checks count from here.
  const int before = rig.host.invalidations;
  rig.w->timer(TimerId::spinner);
  EXPECT_EQ(rig.host.invalidations, before + 1);
  EXPECT_TRUE(rig.host.invalidatedRects.empty());

  // Painting is what tells the painter where its spinners are; from here on a turn can name their
  // squares.
  testsupport::RecordingCanvas g;
  rig.w->paint(g);
  const auto& spun = rig.w->painter().spinners();
  ASSERT_FALSE(spun.empty());
  rig.w->timer(TimerId::spinner);
  // The count of whole repaints stands still, and there is one rectangle for each spinner drawn.
  EXPECT_EQ(rig.host.invalidations, before + 1);
  ASSERT_EQ(rig.host.invalidatedRects.size(), spun.size());
  for (std::size_t i = 0; i < spun.size(); ++i) {
    // For a spinner at x 10 and 20 wide, the square must start at 14 or before, reach 46 or beyond
    // and be at most 34 wide. Covering it takes 32, which leaves 2 pixels for rounding outwards.
    const window::DeviceRect& r = rig.host.invalidatedRects[i];
    // Covers the spinner at 1.5 × with its antialiased edge, and is no bigger than it needs.
    EXPECT_LE(r.x, spun[i].x * 1.5f - 1);
    EXPECT_LE(r.y, spun[i].y * 1.5f - 1);
    EXPECT_GE(r.x + r.w, (spun[i].x + spun[i].w) * 1.5f + 1);
    EXPECT_GE(r.y + r.h, (spun[i].y + spun[i].h) * 1.5f + 1);
    EXPECT_LE(r.w, spun[i].w * 1.5f + 4);
    EXPECT_LE(r.h, spun[i].h * 1.5f + 4);
  }
}

// Puts the rig on the debugging-off walkthrough of the E4610 and returns its picture count.
int startWalk(Rig& rig) {
  rig.show("debugging_off");
  return rig.w->scene().walk.Total;
}

TEST(WindowWalk, NextGoesToCheckingThenStillOffThenStartsAgain) {
  Rig rig;
  const int total = startWalk(rig);
  // With a single picture the loop below would press nothing, and moving between pictures would go
  // unchecked.
  ASSERT_GT(total, 1);
  EXPECT_EQ(rig.w->scene().walk.Index, 0);
  rig.w->pressed(control::walkBack);
  EXPECT_EQ(rig.w->scene().walk.Index, 0);  // not below the first picture
  for (int i = 1; i < total; ++i) rig.w->pressed(control::walkNext);
  // One press fewer than there are pictures: with 5 pictures, four presses lead from index 0 to
  // index 4, still in the pictures phase.
  EXPECT_EQ(rig.w->scene().walk.Index, total - 1);
  EXPECT_EQ(rig.w->scene().walk.Phase, station::WalkPhase::pictures);
  EXPECT_FALSE(rig.host.timers.contains(TimerId::walk));

  rig.w->pressed(control::walkNext);  // "I did all the steps"
  EXPECT_EQ(rig.w->scene().walk.Phase, station::WalkPhase::checking);
  // The test fires this timer by hand below, so the clock need not move by 12 seconds.
  EXPECT_EQ(rig.host.timers[TimerId::walk], std::chrono::seconds(12));
  EXPECT_TRUE(rig.host.timers.contains(TimerId::spinner));
  rig.w->pressed(control::walkNext);  // nothing while checking
  EXPECT_EQ(rig.w->scene().walk.Phase, station::WalkPhase::checking);

  rig.w->timer(TimerId::walk);
  EXPECT_EQ(rig.w->scene().walk.Phase, station::WalkPhase::stillOff);
  // The wait is over, so neither its own timer nor the spinner's may go on ticking.
  EXPECT_FALSE(rig.host.timers.contains(TimerId::walk));
  EXPECT_FALSE(rig.host.timers.contains(TimerId::spinner));

  rig.w->pressed(control::walkNext);  // start again
  EXPECT_EQ(rig.w->scene().walk, (station::Walk{0, total, station::WalkPhase::pictures}));

  // Back from checking returns to the last picture.
  for (int i = 0; i < total; ++i) rig.w->pressed(control::walkNext);
  // It takes as many presses as there are pictures: all but one reach the last picture, and the
  // final one starts the check.
  ASSERT_EQ(rig.w->scene().walk.Phase, station::WalkPhase::checking);
  rig.w->pressed(control::walkBack);
  EXPECT_EQ(rig.w->scene().walk, (station::Walk{total - 1, total, station::WalkPhase::pictures}));
  // Leaving the check also stops its timer, which would otherwise fire later while the pictures
  // are showing.
  EXPECT_FALSE(rig.host.timers.contains(TimerId::walk));
}

// The phase decides what a lost phone does to the walk: a check goes on through the gap, while
// "still off" is dropped.
TEST(WindowWalk, ACheckingWalkSurvivesAReconnectAndOthersEnd) {
  Rig rig;
  const int total = startWalk(rig);
  for (int i = 0; i < total; ++i) rig.w->pressed(control::walkNext);
  ASSERT_EQ(rig.w->scene().walk.Phase, station::WalkPhase::checking);

  rig.show("connecting");  // the phone drops off for a moment
  EXPECT_EQ(rig.w->scene().walk.Phase, station::WalkPhase::checking);
  rig.show("debugging_off");  // back, still off: the same walk goes on
  EXPECT_EQ(rig.w->scene().walk, (station::Walk{total - 1, total, station::WalkPhase::checking}));

  // Moves the walk from checking to still off, the phase that does not outlive a lost phone, so it
  // comes back at picture 0.
  rig.w->timer(TimerId::walk);
  rig.show("connecting");  // still off, then gone: the walk ends
  rig.show("debugging_off");
  EXPECT_EQ(rig.w->scene().walk, (station::Walk{0, total, station::WalkPhase::pictures}));
}

TEST(WindowPictures, AFailedPictureIsNotFetchedAgainForAMinute) {
  Rig rig;
  rig.show(ready());
  // The refresh only queues the fetch; nothing is asked of the service until the rig settles.
  EXPECT_EQ(rig.tasks.queued.size(), 1u);
  rig.show(ready());  // still loading: not asked twice
  rig.settle();
  EXPECT_EQ(rig.service.pictureFetches, 1);
  EXPECT_EQ(rig.w->scene().picture, nullptr);

  // 59 seconds after the failure is still inside the minute. The one second added further down
  // makes it 60, and at exactly 60 the picture is fetched again.
  rig.clock.advance(std::chrono::seconds(59));
  rig.show(ready());
  rig.settle();
  EXPECT_EQ(rig.service.pictureFetches, 1);

  rig.clock.advance(std::chrono::seconds(1));
  // This fetch does return bytes, but they are no picture, so the scene stays without one just as
  // after a failed fetch.
  rig.service.pictureBytes = std::string("not a picture");
  rig.show(ready());
  rig.settle();
  EXPECT_EQ(rig.service.pictureFetches, 2);
  EXPECT_EQ(rig.w->scene().picture, nullptr);
}

TEST(WindowClose, AsksWhileAPhoneIsSetUpOrADealerIsSignedIn) {
  // A running setup brings the question whoever is signed in. Without one, a signed-in dealer is
  // asked and a person is not. The last row differs from the third only in the sign-out, which
  // removes the question.
  struct Case {
    bool person;
    bool busy;
    bool signedOut;
    std::string asked;  // empty: no question
  } cases[] = {
      {false, true, false, "A phone is being set up right now. Close Tamsel Vaze anyway?\n\nThe phone would be left half done."},
      {true, true, false, "A phone is being set up right now. Close Tamsel Vaze anyway?\n\nThe phone would be left half done."},
      {false, false, false, "Close Tamsel Vaze?\n\nTamsel Vaze cannot reach this computer or its phones until you open it again."},
      {true, false, false, ""},
      {false, false, true, ""},
  };
  for (const Case& c : cases) {
    Rig rig(c.person);
    station::View v = windowtest::viewOf(c.busy ? "installing" : "no_phone");
    v.State.Busy = c.busy;
    if (c.signedOut) rig.ui.SignedOut();
    rig.show(v);
    // The result says whether the window may close. With the host answering No, that is true
    // exactly when no question was expected.
    EXPECT_EQ(rig.w->closeRequested(), c.asked.empty()) << c.asked;  // the box answers No
    if (c.asked.empty()) {
      EXPECT_TRUE(rig.host.boxes.empty());
      continue;
    }
    ASSERT_EQ(rig.host.boxes.size(), 1u);
    EXPECT_EQ(rig.host.boxes[0].text, c.asked);
    EXPECT_EQ(rig.host.boxes[0].flags, 308u);
    // The same request goes through once the box is answered with Yes.
    rig.host.answer = [](const FakeHost::Box&) { return window::box::idYes; };
    EXPECT_TRUE(rig.w->closeRequested());
  }
}

TEST(WindowPrimary, ASecondPressWhileStartingDoesNothing) {
  Rig rig;
  rig.show(ready());
  // Both presses come before any task has run, so the second meets a start that is still waiting
  // in the queue.
  rig.w->pressed(control::primary);
  rig.w->pressed(control::primary);
  EXPECT_EQ(rig.tasks.queued.size(), 2u);  // the start, and the picture fetch of the first refresh
  EXPECT_FALSE(rig.host.buttons[control::primary].enabled);
  rig.settle();
  ASSERT_EQ(rig.service.starts.size(), 1u);
  EXPECT_EQ(rig.service.starts[0], std::make_pair(std::string("install"), std::string("SER1")));
  // The outcome of the start arrives while settling, and that makes the button usable again.
  EXPECT_TRUE(rig.host.buttons[control::primary].enabled);
  EXPECT_TRUE(rig.host.boxes.empty());
}

// Each of the primary button's actions, pressed on the screen that offers it, does its own thing
// on the service and nothing else.
TEST(WindowPrimary, EachActionDoesWhatItsScreenOffers) {
  using paint::PrimaryAction;
  using Starts = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* screen;  // a guide screen, or "sign_in" for the sign-in screen
    PrimaryAction action;
    Starts starts;
    int lookAgains = 0, signIns = 0;
  } cases[] = {
      {"ready", PrimaryAction::install, {{"install", "SER1"}}},
      {"logo_ready", PrimaryAction::logo, {{"logo", ""}}},
      {"logo_needs_setup", PrimaryAction::driver, {{"driver", ""}}},
      {"setup_declined", PrimaryAction::driver, {{"driver", ""}}},
      {"install_failed", PrimaryAction::tryAgain, {{"again", ""}}},
      {"other_adb", PrimaryAction::lookAgain, {}, 1},
      {"sign_in", PrimaryAction::signIn, {}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    Rig rig;
    if (std::string_view(c.screen) == "sign_in") {
      rig.ui.ShowSignIn("ABCD-EFGH", "https://tamsel.example/approve");
      rig.w->refresh();
    } else {
      station::View v = windowtest::viewOf(c.screen);
      v.State.PrimaryEnabled = true;
      rig.show(v);
    }
    ASSERT_EQ(rig.w->plan().action, c.action);
    rig.w->pressed(control::primary);
    rig.settle();
    EXPECT_EQ(rig.service.starts, c.starts);
    EXPECT_EQ(rig.service.lookAgains, c.lookAgains);
    EXPECT_EQ(rig.service.signIns, c.signIns);
    EXPECT_EQ(rig.service.signOuts, 0);
    EXPECT_TRUE(rig.host.boxes.empty());
  }
}

TEST(WindowPrimary, AFailedStartIsShownOnceUnlessTheServerTakesNoJobsFromTheWindow) {
  Rig rig;
  rig.show(ready());
  rig.service.startResult = base::Error("could not reach Tamsel Vaze");
  rig.w->pressed(control::primary);
  rig.settle();
  ASSERT_EQ(rig.host.boxes.size(), 1u);
  EXPECT_EQ(rig.host.boxes[0].text, "Could not start that: could not reach Tamsel Vaze");
  EXPECT_EQ(rig.host.boxes[0].flags, 48u);

  // This one error is kept from the user: the start fails again, yet the number of boxes stays at
  // 1.
  rig.service.startResult = base::Error(station::errNoSelfJobs);
  rig.w->pressed(control::primary);
  rig.settle();
  EXPECT_EQ(rig.host.boxes.size(), 1u);
}

TEST(WindowPrimary, AFailedLookAgainIsShownWhenItHappens) {
  Rig rig;
  station::View held = windowtest::viewOf("other_adb");
  held.State.PrimaryEnabled = true;
  rig.show(held);
  ASSERT_EQ(rig.w->plan().action, paint::PrimaryAction::lookAgain);
  rig.service.lookAgainResult = base::Error("the phone helper did not start again (1): no room");
  rig.w->pressed(control::primary);
  EXPECT_FALSE(rig.host.buttons[control::primary].enabled) << "the button waits for the look";
  rig.w->pressed(control::primary);
  rig.settle();
  EXPECT_EQ(rig.service.lookAgains, 1);
  ASSERT_EQ(rig.host.boxes.size(), 1u);
  EXPECT_EQ(rig.host.boxes[0].text, "Could not start that: the phone helper did not start again (1): no room");
  EXPECT_TRUE(rig.host.buttons[control::primary].enabled);

  // Nothing is left over to appear later under an unrelated start.
  rig.show(ready());
  rig.w->pressed(control::primary);
  rig.settle();
  EXPECT_EQ(rig.host.boxes.size(), 1u);
}

// The screen of a finished install, as the client shows it until the phone is unplugged.
station::View done() {
  station::View v = windowtest::viewOf("done");
  v.State.JobID = 3;
  return v;
}

TEST(WindowSignOut, AnotherReadyPhoneStopsAPersonsCountdown) {
  Rig rig(true);
  rig.show(done());
  ASSERT_EQ(rig.w->scene().signOutIn, 60);
  rig.clock.advance(std::chrono::seconds(48));
  rig.show(ready());
  EXPECT_EQ(rig.w->scene().signOutIn, 0) << "no sign-out beside Install Tamsel Vaze";
  EXPECT_FALSE(rig.host.timers.contains(TimerId::signOut));
  EXPECT_EQ(rig.w->plan().line, paint::FooterLine::version);
  EXPECT_TRUE(rig.host.buttons[control::primary].enabled);
  rig.clock.advance(std::chrono::seconds(30));
  rig.show("no_phone");
  rig.settle();
  EXPECT_EQ(rig.service.signOuts, 0) << "only a new done starts the next minute";
}

TEST(WindowSignOut, APersonsDoneCountsDownToSignOutAndANewJobStopsIt) {
  Rig rig(true);
  rig.show(done());
  EXPECT_EQ(rig.w->scene().signOutIn, 60);
  EXPECT_EQ(rig.host.timers[TimerId::signOut], std::chrono::seconds(1));
  EXPECT_EQ(rig.w->scene().view.Copy.Primary, "Sign out now");

  rig.clock.advance(std::chrono::seconds(30));
  rig.w->timer(TimerId::signOut);
  EXPECT_EQ(rig.w->scene().signOutIn, 30);

  station::View busy = windowtest::viewOf("installing");
  busy.State.Busy = true;
  rig.show(busy);
  EXPECT_EQ(rig.w->scene().signOutIn, 0);
  EXPECT_FALSE(rig.host.timers.contains(TimerId::signOut));

  rig.show(done());  // a new "done" starts a fresh minute
  EXPECT_EQ(rig.w->scene().signOutIn, 60);
  rig.clock.advance(std::chrono::seconds(60));
  rig.w->timer(TimerId::signOut);
  rig.w->refresh();  // a second refresh at time up starts no second sign-out
  EXPECT_FALSE(rig.host.timers.contains(TimerId::signOut));
  rig.settle();
  EXPECT_EQ(rig.service.signOuts, 1);
}

TEST(WindowSignOut, ADealerSignOutDuringAJobAsksFirst) {
  Rig rig;
  station::View busy = windowtest::viewOf("installing");
  busy.State.Busy = true;
  rig.show(busy);
  rig.w->pressed(control::signOut);
  ASSERT_EQ(rig.host.boxes.size(), 1u);
  EXPECT_EQ(rig.host.boxes[0].text, "A phone is being set up right now. Sign out anyway?");
  // The box was answered No, and settling proves that no sign-out was left in the queue.
  rig.settle();
  EXPECT_EQ(rig.service.signOuts, 0);
  rig.host.answer = [](const FakeHost::Box&) { return window::box::idYes; };
  rig.w->pressed(control::signOut);
  rig.settle();
  EXPECT_EQ(rig.service.signOuts, 1);
}

TEST(WindowQuestions, ALevelAnswerAfterTheLimitSaysNothingWasChanged) {
  Rig rig;
  auto asked = std::async(std::launch::async, [&] { return rig.ui.AskTexts("Kyocera DuraXV", true); });
  ASSERT_TRUE(rig.clock.waitForPending(1));
  // The dealer leaves the box open past the limit, then presses Yes.
  rig.host.answer = [&](const FakeHost::Box& b) {
    if (b.text.starts_with(station::dealerQuestion(station::Question::texts).title)) {
      rig.clock.advance(station::dealerQuestion(station::Question::texts).limit);
      EXPECT_EQ(asked.get(), window::answerCancelled);
    }
    return window::box::idYes;
  };
  rig.host.deliver(*rig.w);
  ASSERT_EQ(rig.host.boxes.size(), 2u);
  EXPECT_EQ(rig.host.boxes[1].text, "Nothing was changed on the phone.");
  EXPECT_EQ(rig.host.boxes[1].flags, 65600u);
  EXPECT_GE(rig.host.raises, 1);
}

TEST(WindowQuestions, TheSimplePhoneBoxAnswersTheJob) {
  Rig rig;
  auto asked = std::async(std::launch::async, [&] { return rig.ui.AskSimplePhone("Kyocera Cadence"); });
  ASSERT_TRUE(rig.clock.waitForPending(1));
  rig.host.answer = [](const FakeHost::Box&) { return window::box::idYes; };
  rig.host.deliver(*rig.w);
  EXPECT_EQ(asked.get(), std::make_pair(true, true));
  ASSERT_EQ(rig.host.boxes.size(), 1u);
  EXPECT_EQ(rig.host.boxes[0].text.substr(0, 32), "Simple phone?\n\nKyocera Cadence\n\n");
  EXPECT_EQ(rig.host.boxes[0].flags, 65828u) << "Yes/No with the question icon, No as default, in front";
}

TEST(WindowMessages, RefreshClearsThePendingFlagAndEndDestroys) {
  Rig rig;
  rig.host.deliver(*rig.w);
  rig.ui.Online(true);
  rig.ui.Online(true);
  EXPECT_EQ(rig.host.takePosted().size(), 1u);
  rig.w->message(Message::refresh);
  rig.ui.Online(false);
  EXPECT_EQ(rig.host.takePosted(), std::vector<Message>{Message::refresh});
  rig.ui.endWindow();
  rig.host.deliver(*rig.w);
  EXPECT_TRUE(rig.host.destroyed);
}

// A screen reader is told what the pane says before the window shows, whenever it changes, and
// of each new headline; the spinner turning and a refresh that changes nothing tell it nothing.
TEST(WindowOutline, FollowsThePaneAndAnnouncesANewHeadline) {
  Rig rig;
  ASSERT_FALSE(rig.host.described.empty());
  EXPECT_FALSE(rig.host.described.front().newScreen) << "the window's first words are its opening, not news";
  EXPECT_EQ(rig.host.described.back().outline, paint::outlineOf(rig.w->scene(), rig.w->plan()));
  EXPECT_EQ(rig.w->outline().headline(), paint::squeezed(windowtest::viewOf("no_phone").Copy.Headline));

  const std::size_t before = rig.host.described.size();
  rig.w->refresh();
  rig.w->timer(TimerId::spinner);
  EXPECT_EQ(rig.host.described.size(), before);

  rig.show(ready());
  ASSERT_EQ(rig.host.described.size(), before + 1);
  EXPECT_TRUE(rig.host.described.back().newScreen);
  EXPECT_EQ(rig.host.described.back().outline.headline(), paint::squeezed(ready().Copy.Headline));

  // The same screen with other words (the service went away): said again, announced no more.
  station::View offline = ready();
  offline.Online = false;
  rig.show(offline);
  ASSERT_EQ(rig.host.described.size(), before + 2);
  EXPECT_FALSE(rig.host.described.back().newScreen);
  EXPECT_NE(rig.host.described.back().outline.text().find("Reconnecting"), std::string::npos);
}

}  // namespace

namespace {

// The colour the about box drew a text in; 0 when it drew no such text.
paint::Argb colourOf(const testsupport::RecordingCanvas& g, std::string_view text) {
  for (const auto& t : g.texts) {
    if (t.text == text) return t.colour;
  }
  return 0;
}

bool drew(const testsupport::RecordingCanvas& g, std::string_view text) {
  const std::vector<std::string> texts = g.drawnTexts();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The about box the dealer sees: the service address only while a dealer is signed in (a person
// or no one sees none, and a shorter box), laid out at the window's DPI, OK its default.
TEST(WindowAbout, OpensWithTheAddressOnlyForASignedInDealerAtTheWindowsScale) {
  const std::string address = "https://tamsel.example";
  struct Case {
    const char* name;
    bool person;
    bool signedOut;
    unsigned dpi;
    std::string shown;
    int height;  // logical pixels
  };
  const Case cases[] = {
      {"a dealer", false, false, 96, address, 330},
      {"a dealer at 144 DPI", false, false, 144, address, 330},
      {"a person", true, false, 96, "", 246},
      {"no one", false, true, 144, "", 246},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.person, c.dpi);
    if (c.signedOut) {
      rig.ui.SignedOut();
      rig.host.deliver(*rig.w);
    }
    rig.w->aboutChosen();
    ASSERT_EQ(rig.host.aboutsOpened.size(), 1u);
    const window::AboutLayout& box = rig.host.aboutsOpened[0];
    EXPECT_EQ(box.width, window::scaled(380, c.dpi));
    EXPECT_EQ(box.height, window::scaled(static_cast<float>(c.height), c.dpi));
    EXPECT_EQ(box.said, paint::aboutOutline(paint::kVersion, c.shown));
    ASSERT_EQ(box.buttons.size(), 2u);
    EXPECT_EQ(box.buttons[0].id, control::support);
    EXPECT_EQ(box.buttons[0].label, settings::supportAddress());
    EXPECT_EQ(box.buttons[1].id, control::ok);
    EXPECT_EQ(box.buttons[1].label, "OK");
    EXPECT_EQ(box.defaultId, control::ok);
    for (const window::AboutLayout::Button& b : box.buttons) {
      EXPECT_GE(b.rect.x, 0);
      EXPECT_GE(b.rect.y, 0);
      EXPECT_GT(b.rect.w, 0);
      EXPECT_GT(b.rect.h, 0);
      EXPECT_LE(b.rect.x + b.rect.w, box.width) << b.label;
      EXPECT_LE(b.rect.y + b.rect.h, box.height) << b.label;
    }

    // Painted at the window's scale, with the address line only when there is an address.
    testsupport::RecordingCanvas g;
    rig.w->paintAbout(g);
    EXPECT_FLOAT_EQ(g.scale(), window::scaleOf(c.dpi));
    EXPECT_EQ(drew(g, paint::aboutConnected(address)), !c.shown.empty());
  }
}

// One box at a time: choosing it again brings the open one forward, which keeps showing what it
// opened with; once it is closed, the next one opens with what holds then.
TEST(WindowAbout, ASecondChoiceRaisesTheOpenBoxWhichKeepsWhatItOpenedWith) {
  Rig rig;
  rig.w->aboutChosen();
  rig.ui.SignedOut();
  rig.host.deliver(*rig.w);
  rig.w->aboutChosen();
  EXPECT_EQ(rig.host.aboutsOpened.size(), 1u);
  EXPECT_EQ(rig.host.aboutRaises, 1);
  testsupport::RecordingCanvas g;
  rig.w->paintAbout(g);
  EXPECT_TRUE(drew(g, paint::aboutConnected("https://tamsel.example")));

  rig.w->aboutPressed(control::ok);
  EXPECT_FALSE(rig.host.aboutOpen);
  rig.w->aboutChosen();
  ASSERT_EQ(rig.host.aboutsOpened.size(), 2u);
  EXPECT_EQ(rig.host.aboutsOpened[1].said, paint::aboutOutline(paint::kVersion, ""));
  EXPECT_EQ(rig.host.aboutsOpened[1].height, 246);
}

// OK and Escape close the box; the support link opens a new e-mail to the support address and
// leaves the box open, also when no mail program opens. A press that comes after the box has
// gone does nothing.
TEST(WindowAbout, OkAndEscapeCloseItAndTheSupportLinkWritesToSupport) {
  Rig rig;
  rig.w->aboutChosen();
  rig.w->aboutPressed(control::support);
  EXPECT_EQ(rig.mails, std::vector<std::string>{std::string(settings::supportAddress())});
  rig.mailResult = base::Error("no mail program");
  rig.w->aboutPressed(control::support);
  EXPECT_EQ(rig.mails.size(), 2u);
  EXPECT_TRUE(rig.host.aboutOpen);
  rig.w->aboutPressed(control::primary);  // not one of the box's: nothing
  EXPECT_TRUE(rig.host.aboutOpen);

  rig.w->aboutCancelled();
  EXPECT_FALSE(rig.host.aboutOpen);
  rig.w->aboutPressed(control::support);
  EXPECT_EQ(rig.mails.size(), 2u);

  rig.w->aboutChosen();
  EXPECT_TRUE(rig.host.aboutOpen);
  rig.w->aboutPressed(control::ok);
  EXPECT_FALSE(rig.host.aboutOpen);
  EXPECT_EQ(rig.host.aboutsOpened.size(), 2u);
}

// The support link is drawn as a link (its words in the link colour), OK as an outlined button,
// each with the label it was laid out with.
TEST(WindowAbout, TheLinkIsDrawnAsALinkAndOkAsAButton) {
  Rig rig(false, 144);
  rig.w->aboutChosen();
  const window::ItemState item{false, false, false, 120, 48};
  testsupport::RecordingCanvas link, ok;
  rig.w->drawAboutItem(control::support, link, item);
  rig.w->drawAboutItem(control::ok, ok, item);
  EXPECT_FLOAT_EQ(link.scale(), 1.5f);
  EXPECT_EQ(colourOf(link, settings::supportAddress()), paint::colour::indigo);
  EXPECT_EQ(colourOf(ok, "OK"), paint::colour::ink);
  EXPECT_FALSE(ok.shapes.empty()) << "OK has an outline";
}

}  // namespace
