/*
 * Checks WindowUI, which sits between the station's events and the window, using a FakeHost that
 * records posts and a clock moved by hand. Calls such as Online or SignedIn change the state that
 * snapshot() turns into a scene, and the host gets a Message with no data in it; the test then
 * fetches the data through a take call. Questions block their caller, so they are asked through
 * std::async, and waitForPending(1) must return before the test looks at the question or moves the
 * clock.
 */
#include "window/bridge.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "station/dealer_questions.hpp"
#include "window/fake_host.hpp"

namespace {

using window::Message;
using window::WindowUI;
using windowtest::FakeHost;

station::Credentials dealer() {
  station::Credentials c;
  c.AccountName = "Corner Phones";
  c.DealerNumber = 42;
  return c;
}

// The destructor body runs before the members are destroyed, so ui lets go of the host while both
// still exist. The clock and the host are declared first because ui is handed references to them
// and members are destroyed in reverse order.
struct Rig {
  base::ManualClock clock;
  FakeHost host;
  WindowUI ui{"https://tamsel.example", nullptr, clock};
  Rig() { ui.attach(&host); }
  ~Rig() { ui.attach(nullptr); }
};

TEST(Bridge, ABurstOfChangesPostsOneRefreshUntilTheWindowTakesIt) {
  Rig rig;
  for (int i = 0; i < 100; ++i) rig.ui.Online(i % 2 == 0);
  EXPECT_EQ(rig.host.takePosted(), std::vector<Message>{Message::refresh});
  // Taking the post out of the fake host does not tell ui about it. The first refresh still counts
  // as under way until refreshTaken(), so this change is expected to add no second one.
  rig.ui.SignedIn(dealer());
  EXPECT_TRUE(rig.host.takePosted().empty());
  rig.ui.refreshTaken();
  rig.ui.BrowserFailed();
  rig.ui.Online(true);
  EXPECT_EQ(rig.host.takePosted(), std::vector<Message>{Message::refresh});
}

TEST(Bridge, SnapshotRanksMessageOverSignInOverAccount) {
  Rig rig;
  EXPECT_EQ(rig.ui.snapshot().mode, paint::ScreenMode::starting);
  EXPECT_EQ(rig.ui.snapshot().headline, "Starting\xE2\x80\xA6");

  rig.ui.SignedIn(dealer());
  paint::Scene sc = rig.ui.snapshot();
  EXPECT_EQ(sc.mode, paint::ScreenMode::guide);
  EXPECT_EQ(sc.account, "Corner Phones");
  EXPECT_EQ(sc.dealerNumber, 42);

  // Signed out: the sign-in screen without a link, and no stale account on it.
  rig.ui.SignedOut();
  // A scene is a copy made at the call, so it has to be taken again after each change.
  sc = rig.ui.snapshot();
  EXPECT_EQ(sc.mode, paint::ScreenMode::signIn);
  EXPECT_FALSE(sc.signInReady);
  EXPECT_TRUE(sc.account.empty());

  // The link is what makes the sign-in screen ready. A failed browser is shown on top of that
  // until it is cleared, and the link stays usable meanwhile.
  rig.ui.ShowSignIn("ABCD", "https://tamsel.example/approve/1");
  rig.ui.BrowserFailed();
  sc = rig.ui.snapshot();
  EXPECT_TRUE(sc.signInReady);
  EXPECT_TRUE(sc.browserFailed);
  rig.ui.clearBrowserFailed();
  EXPECT_FALSE(rig.ui.snapshot().browserFailed);

  // A message outranks everything that comes after it. Each of the three changes below would
  // otherwise pick the guide or the sign-in screen.
  rig.ui.setMessage("Another copy is running", "That copy took over.");
  for (auto change : std::vector<std::function<void()>>{[&] { rig.ui.SignedIn(dealer()); },
                                                        [&] { rig.ui.SignedOut(); },
                                                        [&] { rig.ui.ShowSignIn("X", "https://a.example/"); }}) {
    change();
    sc = rig.ui.snapshot();
    EXPECT_EQ(sc.mode, paint::ScreenMode::message);
    EXPECT_EQ(sc.headline, "Another copy is running");
    EXPECT_EQ(sc.body, "That copy took over.");
  }
}

TEST(Bridge, WithoutAWindowNobodyIsAsked) {
  base::ManualClock clock;
  WindowUI ui{"", nullptr, clock};
  // With no host attached the questions must return at once. Nobody moves this clock, so a
  // question that waited for its limit would hang the test. A refusal is likewise dropped, not
  // kept for a later window.
  EXPECT_EQ(ui.AskTexts("Kyocera DuraXV", true), window::answerNone);
  EXPECT_EQ(ui.AskEmail("Kyocera DuraXV"), window::answerNone);
  EXPECT_EQ(ui.AskSimplePhone("Kyocera DuraXV"), std::make_pair(false, false));
  ui.LevelRefused("not on this plan");
  EXPECT_TRUE(ui.takeLevelRefusal().empty());
}

TEST(Bridge, ALevelQuestionExpiresAtItsLimitAndALaterClickIsLate) {
  Rig rig;
  auto asked = std::async(std::launch::async, [&] { return rig.ui.AskTexts("Kyocera DuraXV", true); });
  // Wait until the asking thread has its limit running on the clock. Time advanced before that
  // would not count towards the limit, and the post might not be there yet.
  ASSERT_TRUE(rig.clock.waitForPending(1));
  EXPECT_EQ(rig.host.takePosted(), std::vector<Message>{Message::askLevel});
  std::shared_ptr<window::LevelAsk> q = rig.ui.takeLevelAsk();
  ASSERT_TRUE(q);
  EXPECT_EQ(q->phone, "Kyocera DuraXV");
  EXPECT_TRUE(q->withoutOffered);

  const base::Duration limit = station::dealerQuestion(station::Question::texts).limit;
  // One second short of the limit the question must still be open; the next second reaches the
  // limit exactly and ends it as cancelled.
  rig.clock.advance(limit - std::chrono::seconds(1));
  EXPECT_EQ(rig.clock.pending(), 1u);  // still waiting for the dealer
  rig.clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(asked.get(), window::answerCancelled);
  // True means the answer came too late. The next test gets false for an answer given in time.
  EXPECT_TRUE(rig.ui.answerLevel(*q, window::answerYes));
}

// Asked as an install job asks: through the jobs' askers, in the installer's terms.
TEST(Bridge, AnAnsweredLevelQuestionReturnsTheAnswer) {
  Rig rig;
  // JobAskers turns the window's answerNo into the installer's Answer::no, so the two enums are
  // compared on their own sides of it.
  window::JobAskers askers(rig.ui);
  auto asked = std::async(std::launch::async, [&] { return askers.AskEmail("LG Classic"); });
  ASSERT_TRUE(rig.clock.waitForPending(1));
  std::shared_ptr<window::LevelAsk> q = rig.ui.takeLevelAsk();
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->email);
  EXPECT_FALSE(rig.ui.answerLevel(*q, window::answerNo));
  EXPECT_EQ(asked.get(), installer::Answer::no);
}

TEST(Bridge, ASimplePhoneQuestionExpiresUnansweredAndALateAnswerIsDropped) {
  Rig rig;
  auto asked = std::async(std::launch::async, [&] { return rig.ui.AskSimplePhone("Kyocera Cadence"); });
  ASSERT_TRUE(rig.clock.waitForPending(1));
  EXPECT_EQ(rig.host.takePosted(), std::vector<Message>{Message::askSimple});
  rig.clock.advance(station::dealerQuestion(station::Question::simplePhone).limit);
  // The same pair comes back when there is no window at all, so a caller treats both cases alike.
  EXPECT_EQ(asked.get(), std::make_pair(false, false));
  // The window had not taken it yet: the question is gone.
  EXPECT_FALSE(rig.ui.takeAskSimple().reply);

  // The same question is asked again to show that the expired one leaves nothing behind that would
  // block or answer it.
  auto again = std::async(std::launch::async, [&] { return rig.ui.AskSimplePhone("Kyocera Cadence"); });
  ASSERT_TRUE(rig.clock.waitForPending(1));
  window::SimpleAsk q = rig.ui.takeAskSimple();
  ASSERT_TRUE(q.reply);
  EXPECT_EQ(q.phone, "Kyocera Cadence");
  // The answer goes through the reply channel and wakes the waiting call. The clock stands still
  // here, so the limit cannot be what ended it.
  EXPECT_TRUE(q.reply->tryPush(true));
  EXPECT_EQ(again.get(), std::make_pair(true, true));
}

TEST(Bridge, AQuestionStillOpenWhenTheWindowGoesEndsAtOnce) {
  base::ManualClock clock;
  FakeHost host;
  WindowUI ui{"", nullptr, clock};
  ui.attach(&host);
  auto asked = std::async(std::launch::async, [&] { return ui.AskTexts("LG Classic", false); });
  ASSERT_TRUE(clock.waitForPending(1));
  // Only the detaching can end this question, since the clock is not moved. Without it get() would
  // wait forever.
  ui.attach(nullptr);
  EXPECT_EQ(asked.get(), window::answerCancelled);
}

TEST(Bridge, LevelBoxesAskWithTheirOwnTextsAndButtons) {
  struct Case {
    bool email, withoutOffered;
    std::string start;
    unsigned flags;
  } cases[] = {
      {true, false, "Email on this phone?\n\nPHONE\n\nYes: the phone's own Email app", 515 | 64 | 65536},
      {false, true, "Texts on this phone?\n\nPHONE\n\nYes: the phone sends and receives texts.", 515 | 64 | 65536},
      {false, false, "PHONE\n\nThis phone is tamselized with texts. Without texts is not available on this phone yet.",
       257 | 64 | 65536},
  };
  // The text is compared over the length of c.start, so the wording after that may change freely.
  // With neither email nor a choice without texts, the box opens with the phone's name and has
  // other flags.
  for (const Case& c : cases) {
    window::LevelAsk q;
    q.phone = "PHONE";
    q.email = c.email;
    q.withoutOffered = c.withoutOffered;
    auto [text, flags] = WindowUI::levelBoxText(q);
    EXPECT_EQ(text.substr(0, c.start.size()), c.start);
    EXPECT_EQ(flags, c.flags);
  }
  window::LevelAsk q;
  q.email = true;
  auto [emailText, flags] = WindowUI::levelBoxText(q);
  EXPECT_NE(emailText.find("To change this later, Tamsel Vaze must be removed and installed again."),
            std::string::npos);

  FakeHost host;
  // Yes and OK both count as 1, No as 2, and Cancel as 3. A box that returns 0 also counts as 3,
  // so a box that gave no answer is not taken for a yes.
  for (auto [pressed, answer] : std::vector<std::pair<int, window::Answer>>{
           {window::box::idYes, 1}, {window::box::idOK, 1}, {window::box::idNo, 2}, {window::box::idCancel, 3}, {0, 3}}) {
    // The init capture copies the value, because C++17 does not let a lambda capture a structured
    // binding by name.
    host.answer = [pressed = pressed](const FakeHost::Box&) { return pressed; };
    EXPECT_EQ(WindowUI::askLevelBox(host, q), answer) << pressed;
  }
}

TEST(Bridge, TheDoneScreenNamesTheLevelOfItsOwnJobOnly) {
  Rig rig;
  rig.ui.Tamselized(7, "no_texts");
  paint::Scene sc;
  sc.mode = paint::ScreenMode::guide;
  sc.view = windowtest::viewOf("done");
  sc.view.State.JobID = 7;
  rig.ui.tamselizedCopy(sc);
  EXPECT_EQ(sc.view.Copy.Pill, "Tamselized: Talk only");

  paint::Scene other = sc;
  // The copied scene already carries the changed pill, so it gets a fresh view before the guide's
  // own text is saved for comparison.
  other.view = windowtest::viewOf("done");
  other.view.State.JobID = 8;
  const std::string pill = other.view.Copy.Pill;
  rig.ui.tamselizedCopy(other);
  EXPECT_EQ(other.view.Copy.Pill, pill);
}

TEST(Bridge, StartErrorsAndRefusalsAreTakenOnce) {
  Rig rig;
  rig.ui.setStartError(base::Error("could not reach Tamsel Vaze"));
  // A start error posts nothing; whoever starts the window has to ask for it. A refusal does post,
  // because the window is already running then.
  EXPECT_TRUE(rig.host.takePosted().empty());
  EXPECT_EQ(rig.ui.takeStartError().text(), "could not reach Tamsel Vaze");
  EXPECT_FALSE(rig.ui.takeStartError());

  rig.ui.LevelRefused("Email is not part of this plan.");
  EXPECT_EQ(rig.host.takePosted(), std::vector<Message>{Message::levelRefused});
  EXPECT_EQ(rig.ui.takeLevelRefusal(), "Email is not part of this plan.");
  EXPECT_EQ(rig.ui.takeLevelRefusal(), "");

  rig.ui.Approved();
  EXPECT_EQ(rig.host.takePosted(), std::vector<Message>{Message::raise});
  rig.ui.endWindow();
  EXPECT_EQ(rig.host.takePosted(), std::vector<Message>{Message::end});
}

}  // namespace
