// The View the window paints, made by the client from its live view on a manual clock: the
// phone-left and stall timers, the sealed answers and the person flag reaching the decision,
// the not-set-up-here rule and CanStart.
#include "station/screen/view.hpp"

#include <gtest/gtest.h>

#include "station/client.hpp"
#include "station/jobs.hpp"
#include "support/client_peer.hpp"
#include "support/client_rig.hpp"
#include "support/readings.hpp"

namespace station {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

// Checks what the client's View() gives for known inputs, with time moving only when a test
// advances the manual clock. Each test builds a Rig, pushes readings, job frames, events or a
// sign-in into the client through ClientTestPeer, then reads a fresh View(). Timers count from the
// moment a reading or event is pushed, so the order of pushes and clock steps is part of each
// case. The client's change signal is checked apart from the view, since a view made for another
// reason can already show the new state.
installer::Device dev(std::string serial, std::string model = "E4610") {
  return adbDevice(std::move(serial), std::move(model));
}

// Taking the change signal also uses it up, so a test calls changed() once to drop earlier signals
// before it checks for a new one.
struct Rig : ClientRig {
  Rig() : ClientRig("view") {}
  bool changed() { return client->Changes().take(); }
  std::string code() { return client->View().State.Code; }

  const Frame install{"job", 7, "install", false, Json{{"serial", "R58"}}};
  // Sends the start and the end of the same frame, so the finish belongs to the running job 7.
  // Readings the outcome depends on must be set before this call.
  void finishInstall(bool ok) {
    ClientTestPeer::jobStarted(*client, install);
    Result r;
    r.OK = ok;
    ClientTestPeer::jobFinished(*client, install, r);
  }
};

TEST(ViewPhoneLeft, EightSecondsAwayEndsTheDoneScreenSevenDoNot) {
  Rig rig;
  const Readings plugged = seen({kyoceraDebugOn}, {dev("R58")});
  ClientTestPeer::setReadings(*rig.client, plugged);
  rig.finishInstall(true);
  ASSERT_EQ(rig.code(), "done");

  ClientTestPeer::setReadings(*rig.client, seen({}));
  rig.clock.advance(7s);
  // The return at 7 s has to cancel the timer, not pause it: the 30 s that follow would otherwise
  // run far past the limit.
  ClientTestPeer::setReadings(*rig.client, plugged);
  rig.clock.advance(30s);
  EXPECT_EQ(rig.code(), "done") << "back within 7 s";
  EXPECT_FALSE(rig.client->View().Job.PhoneLeft);

  ClientTestPeer::setReadings(*rig.client, seen({}));
  (void)rig.changed();
  // The second absence counts from zero. If the earlier 7 s were kept, the done screen would
  // already be gone here; 7999 ms plus the 1 ms below makes exactly 8 s.
  rig.clock.advance(7999ms);
  EXPECT_EQ(rig.code(), "done");
  EXPECT_FALSE(rig.changed());
  rig.clock.advance(1ms);
  EXPECT_TRUE(rig.changed()) << "the timer signals at 8 s without a new reading";
  auto v = rig.client->View();
  EXPECT_TRUE(v.Job.PhoneLeft);
  EXPECT_EQ(v.State.Code, "no_phone");

  ClientTestPeer::setReadings(*rig.client, plugged);
  EXPECT_EQ(rig.code(), "ready") << "the phone coming back does not bring the done screen back";
}

TEST(ViewPhoneLeft, WhatCountsAsThePhone) {
  struct Row {
    const char* name;
    Readings away;
    // The expected PhoneLeft once the `away` reading has lasted 8 s.
    bool left;
  } rows[] = {
      {"an unknown phone is not the job's phone", [] {
         // USB is known here and shows something, but no watched identity, so the job's phone
         // still counts as gone.
         Readings r = seen({});
         r.USB = watchedStates({}, true);
         return r;
       }(),
       true},
      {"any watched identity is", seen({kyoceraLogo}), false},
      {"an adb device is", seen({}, {dev("OTHER1")}), false},
      {"nothing known says nothing", Readings{}, false},
      {"adb alone known and empty", [] {
         // USB stays unknown in this row: one known source with an empty list is enough, while a
         // reading with neither source known must not end the screen.
         Readings r;
         r.ADBKnown = true;
         return r;
       }(),
       true},
  };
  for (const Row& row : rows) {
    // A new rig for each row, so no timer or finished job carries over.
    Rig rig;
    ClientTestPeer::setReadings(*rig.client, seen({}, {dev("R58")}));
    rig.finishInstall(true);
    ClientTestPeer::setReadings(*rig.client, row.away);
    rig.clock.advance(8s);
    EXPECT_EQ(rig.client->View().Job.PhoneLeft, row.left) << row.name;
  }
}

TEST(ViewPhoneLeft, ANewJobDisarmsIt) {
  Rig rig;
  ClientTestPeer::setReadings(*rig.client, seen({}, {dev("R58")}));
  rig.finishInstall(false);
  ClientTestPeer::setReadings(*rig.client, seen({}));
  rig.clock.advance(4s);
  ClientTestPeer::jobStarted(*rig.client, Frame{"job", 8, "install", false, Json{{"serial", "R58"}}});
  // 4 s before the new job plus 10 s after it is 14 s away, well past 8 s, so a timer left over
  // from job 7 would have fired.
  rig.clock.advance(10s);
  auto v = rig.client->View();
  EXPECT_EQ(v.Job.ID, 8);
  EXPECT_FALSE(v.Job.PhoneLeft);
}

TEST(ViewDone, TheCountdownRunsOnDoneAndANewJobStopsIt) {
  Rig rig;
  ClientTestPeer::setReadings(*rig.client, seen({}, {dev("R58")}));
  rig.finishInstall(true);
  DoneCountdown countdown;
  // Every call feeds the same countdown a fresh state at the clock's present time, so it sees the
  // job start only when observe() is called again.
  auto observe = [&] { return countdown.Observe(rig.clock.now(), true, rig.client->View().State); };
  EXPECT_EQ(observe(), (DoneCountdown::Reading{60, true, false}));
  rig.clock.advance(59500ms);
  // With 59.5 s gone, 0.5 s is left and shows as 1: the seconds are rounded up.
  EXPECT_EQ(observe(), (DoneCountdown::Reading{1, true, false}));
  ClientTestPeer::jobStarted(*rig.client, Frame{"job", 8, "install", false, Json{{"serial", "R58"}}});
  EXPECT_TRUE(rig.client->View().State.Busy);
  EXPECT_FALSE(observe().running);
  // This reaches 60.5 s, past the full minute, so a countdown that had kept running would have
  // expired.
  rig.clock.advance(1s);
  EXPECT_FALSE(observe().expired) << "a running job stops it for good";
}

TEST(ViewStall, AnInstallWithoutProgressStallsAtTwentySecondsAndSignalsJustAfter) {
  Rig rig;
  ClientTestPeer::setReadings(*rig.client, seen({}, {dev("R58")}));
  ClientTestPeer::jobStarted(*rig.client, rig.install);
  ClientTestPeer::jobEvent(*rig.client, 7, JobEvent::stepChange("setup"));
  (void)rig.changed();
  rig.clock.advance(19999ms);
  EXPECT_FALSE(rig.client->View().State.Stalled);
  rig.clock.advance(1ms);
  EXPECT_TRUE(rig.client->View().State.Stalled) << "at 20 s, for a view made for any other reason";
  // The view works out the stall from the clock at 20 s, but the signal has its own timer 50 ms
  // later, so a view made on that signal is already past the limit.
  EXPECT_FALSE(rig.changed());
  rig.clock.advance(49ms);
  EXPECT_FALSE(rig.changed());
  rig.clock.advance(1ms);
  EXPECT_TRUE(rig.changed()) << "at 20.05 s with no event";

  ClientTestPeer::jobEvent(*rig.client, 7, JobEvent::percent(40, "launcher"));
  auto v = rig.client->View();
  EXPECT_FALSE(v.State.Stalled) << "progress moves it again";
  EXPECT_EQ(v.State.Pct, 40);
  // The percent event restarted the count, so the stall and its signal need a full 20.05 s again.
  rig.clock.advance(20050ms);
  EXPECT_TRUE(rig.changed());
  EXPECT_TRUE(rig.client->View().State.Stalled);
}

TEST(ViewSealed, UnconfirmedFromTheUSBSerialWithTheServicesModel) {
  Rig rig;
  // Set before the readings, because the reading with a serial is what leads the client to ask.
  rig.http->setHandler([](const SeenRequest&) -> base::Result<HttpAnswer> {
    return HttpAnswer{200, R"({"sealed":true,"model":"E4610"})"};
  });
  Readings r = seen({{0x0482, 0x0a9a, "usbccgp", "ABC123"}});
  ClientTestPeer::setReadings(*rig.client, r);
  // The answer must be in before the view is made, or the state could still be the one from before
  // it.
  rig.client->waitForJobs();
  auto v = rig.client->View();
  EXPECT_EQ(v.State.Code, "sealed");
  EXPECT_TRUE(v.State.SealedUnconfirmed);
  EXPECT_EQ(v.State.Serial, "ABC123");
  EXPECT_EQ(v.State.Model, "E4610");
  ASSERT_TRUE(v.Model);
  EXPECT_EQ(v.Model->Name, "Kyocera DuraXV");
  EXPECT_EQ(v.Copy.Headline, "This phone looks already set up");
}

TEST(View, AReadyPhoneThatIsNotSetUpHere) {
  Rig rig;
  ClientTestPeer::setReadings(*rig.client, seen({}, {dev("WND001", "WP01")}));
  auto v = rig.client->View();
  EXPECT_EQ(v.State.Code, "not_here");
  EXPECT_FALSE(v.State.PrimaryEnabled);
  EXPECT_TRUE(v.State.Steps.empty());
  EXPECT_EQ(v.Copy.Headline, "This phone is not set up here");

  // The same rig goes on to a ready phone, so the refusal follows the current reading and does not
  // stick.
  ClientTestPeer::setReadings(*rig.client, seen({}, {dev("DXV001", "E4610")}));
  v = rig.client->View();
  EXPECT_EQ(v.State.Code, "ready");
  EXPECT_TRUE(v.State.PrimaryEnabled);
  EXPECT_EQ(v.Copy.Primary, "Install Tamsel Vaze");
}

TEST(View, APersonSeesTheUnknownPhone) {
  Rig rig;
  Readings r = seen({});
  r.USB = watchedStates({}, true);
  ClientTestPeer::setReadings(*rig.client, r);
  EXPECT_EQ(rig.code(), "no_phone");
  Credentials person;
  person.Token = "t";
  person.AccountName = "Ann";
  person.Person = true;
  ClientTestPeer::signIn(*rig.client, person);
  ASSERT_TRUE(ClientTestPeer::personSignedIn(*rig.client));
  // No new reading was set after the sign-in: the person flag alone turns the same reading from
  // no_phone into unknown_phone.
  EXPECT_EQ(rig.code(), "unknown_phone");
}

TEST(View, NothingKnownIsNoPhoneWithTheBuiltInGuide) {
  Rig rig;
  auto v = rig.client->View();
  EXPECT_EQ(v.State.Code, "no_phone");
  EXPECT_EQ(v.State.Strip, 1);
  ASSERT_TRUE(v.Guide);
  EXPECT_EQ(v.Copy.Headline, "Plug the phone into this computer");
  EXPECT_TRUE(v.CanSelfStart);
  EXPECT_FALSE(v.Online);
}

TEST(View, CanStartALogoOnlyOnTheLiveSocket) {
  struct Row {
    // The first two are the inputs, the last two the expected answers; a driver job shares the
    // answer for install.
    bool live, httpOK, install, logo;
  } rows[] = {{false, false, false, false}, {false, true, true, false}, {true, false, true, true}};
  for (const Row& row : rows) {
    Rig rig;
    {
      // The flags are written under the view's own mutex, and the block ends before View() is
      // called, so this thread no longer holds it then.
      std::lock_guard lock(ClientTestPeer::view(*rig.client).mu);
      ClientTestPeer::view(*rig.client).live = row.live;
      ClientTestPeer::view(*rig.client).httpOK = row.httpOK;
    }
    auto v = rig.client->View();
    EXPECT_EQ(v.CanStart("install"), row.install) << row.live << row.httpOK;
    EXPECT_EQ(v.CanStart("driver"), row.install) << row.live << row.httpOK;
    EXPECT_EQ(v.CanStart("logo"), row.logo) << row.live << row.httpOK;
  }
}

}  // namespace
}  // namespace station
