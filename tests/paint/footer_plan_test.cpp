#include "paint/footer_plan.hpp"

#include <gtest/gtest.h>

#include "station/screen/state.hpp"

namespace paint {
namespace {

namespace code = station::code;

// A guide-mode scene for a dealer with the service online and self-starts allowed.
Scene guideScene(std::string_view stateCode, std::string primary) {
  Scene sc;
  sc.mode = ScreenMode::guide;
  sc.account = "Corner Phones";
  sc.dealerNumber = 3;
  sc.view.State.Code = std::string(stateCode);
  // With this on, a disabled button in a test comes from the connection, a pending start, a
  // running job or a self-start rule, not from the state itself.
  sc.view.State.PrimaryEnabled = true;
  sc.view.Copy.Primary = std::move(primary);
  sc.view.Online = true;
  sc.view.Live = true;
  sc.view.CanSelfStart = true;
  return sc;
}

TEST(FooterPlan, PrimaryButtonFollowsStateAndConnection) {
  struct Case {
    const char* name;
    std::string_view code;
    const char* primary;
    bool online, live, canSelfStart, pending, busy;
    std::string jobKind;
    FooterPlan want;
  };
  const Case cases[] = {
      {"ready online", code::ready, "Install Tamsel Vaze", true, true, true, false, false, "",
       {FooterLine::none, "Install Tamsel Vaze", PrimaryAction::install, true}},
      {"ready offline says why beside the button", code::ready, "Install Tamsel Vaze", false, false, true, false,
       false, "", {FooterLine::offline, "Install Tamsel Vaze", PrimaryAction::install, false}},
      {"ready while a start is pending", code::ready, "Install Tamsel Vaze", true, true, true, true, false, "",
       {FooterLine::none, "Install Tamsel Vaze", PrimaryAction::install, false}},
      {"ready while busy", code::ready, "Install Tamsel Vaze", true, true, true, false, true, "",
       {FooterLine::none, "Install Tamsel Vaze", PrimaryAction::install, false}},
      {"logo over HTTP only", code::logoReady, "Put the logo on", true, false, true, false, false, "",
       {FooterLine::offline, "Put the logo on", PrimaryAction::logo, false}},
      {"logo with the socket", code::logoReady, "Put the logo on", true, true, true, false, false, "",
       {FooterLine::none, "Put the logo on", PrimaryAction::logo, true}},
      {"driver needs only HTTP", code::logoNeedsSetup, "Set up this computer", true, false, true, false, false, "",
       {FooterLine::none, "Set up this computer", PrimaryAction::driver, true}},
      {"setup declined", code::setupDeclined, "Set up this computer", true, true, true, false, false, "",
       {FooterLine::none, "Set up this computer", PrimaryAction::driver, true}},
      {"other adb looks again even offline", code::otherADB, "Try again", false, false, false, false, false, "",
       {FooterLine::none, "Try again", PrimaryAction::lookAgain, true}},
      {"other adb while pending", code::otherADB, "Try again", true, true, true, true, false, "",
       {FooterLine::none, "Try again", PrimaryAction::lookAgain, false}},
      {"failed install retries the job", code::installFailed, "Try again", true, true, true, false, false, "install",
       {FooterLine::none, "Try again", PrimaryAction::tryAgain, true}},
      {"a logo retry needs the socket", code::logoStalled, "Try again", true, false, true, false, false, "logo",
       {FooterLine::offline, "Try again", PrimaryAction::tryAgain, false}},
      {"no self-starts on this server", code::ready, "Install Tamsel Vaze", true, true, false, false, false, "",
       {FooterLine::none, "", PrimaryAction::none, false, true}},
      {"no label, no button", code::debuggingOff, "", true, true, true, false, false, "",
       {FooterLine::none, "", PrimaryAction::none, false}},
      {"installing warns about the cable", code::installing, "", true, true, true, false, true, "install",
       {FooterLine::cable}},
      {"done asks for the next phone", code::done, "", true, true, true, false, false, "install",
       {FooterLine::nextPhone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene sc = guideScene(c.code, c.primary);
    sc.view.Online = c.online;
    sc.view.Live = c.live;
    sc.view.CanSelfStart = c.canSelfStart;
    sc.view.Pending = c.pending;
    sc.view.State.Busy = c.busy;
    sc.view.Job.Kind = c.jobKind;
    EXPECT_EQ(baseFooter(sc), c.want);
    EXPECT_EQ(footerFor(sc), c.want) << "a dealer's plan is the base plan";
  }
}

TEST(FooterPlan, ReferenceLineExceptOnTheFailedInstall) {
  Scene sc = guideScene(code::logoStalled, "");
  sc.view.State.Reference = "R-2041";
  EXPECT_EQ(baseFooter(sc).line, FooterLine::reference);
  // Only the state code changes and the reference stays set, so the lost line is due to the code
  // alone.
  sc.view.State.Code = std::string(code::installFailed);
  EXPECT_EQ(baseFooter(sc).line, FooterLine::none) << "the failed install shows its reference in the column";
}

TEST(FooterPlan, SignInAndOtherModes) {
  // signInReady is still off in this scene, so the button is shown with its label but disabled.
  Scene sc;
  sc.mode = ScreenMode::signIn;
  FooterPlan p = baseFooter(sc);
  EXPECT_EQ(p, (FooterPlan{FooterLine::version, "Sign in with Google", PrimaryAction::signIn, false, false, true}));
  sc.signInReady = true;
  // The browser failure changes the label only: the action is still signIn, and signInReady is
  // what enables it.
  sc.browserFailed = true;
  p = footerFor(sc);
  EXPECT_EQ(p, (FooterPlan{FooterLine::version, "Try again", PrimaryAction::signIn, true, false, true}));

  // signInReady and browserFailed are still set from above and must not leak into these modes,
  // which get a default plan.
  for (ScreenMode m : {ScreenMode::starting, ScreenMode::message}) {
    sc.mode = m;
    EXPECT_EQ(footerFor(sc), FooterPlan{});
  }
}

TEST(FooterPlan, PersonSignIn) {
  // A person never gets the shop's driver or logo buttons.
  for (auto [c, label] : {std::pair{code::logoReady, "Put the logo on"},
                          std::pair{code::logoNeedsSetup, "Set up this computer"},
                          std::pair{code::setupDeclined, "Set up this computer"}}) {
    Scene sc = guideScene(c, label);
    sc.person = true;
    const FooterPlan p = footerFor(sc);
    EXPECT_EQ(p.primary, "") << c;
    EXPECT_EQ(p.action, PrimaryAction::none) << c;
    EXPECT_EQ(p.line, FooterLine::version) << c;
  }

  // "done" with the countdown running: the button stands in the sign-out box.
  Scene done = guideScene(code::done, "Sign out now");
  done.person = true;
  done.view.CanSelfStart = false;  // signing out is local: it never depends on self-starts
  done.signOutIn = 54;
  EXPECT_EQ(footerFor(done),
            (FooterPlan{FooterLine::version, "Sign out now", PrimaryAction::signOut, true, false, false, true}));
  done.signOutIn = 0;
  EXPECT_FALSE(footerFor(done).inBox) << "without a countdown the button is in the footer";

  // Elsewhere the footer counts down while a countdown shows, else shows the version.
  Scene ready = guideScene(code::ready, "Install Tamsel Vaze");
  ready.person = true;
  EXPECT_EQ(footerFor(ready),
            (FooterPlan{FooterLine::version, "Install Tamsel Vaze", PrimaryAction::install, true}));
  ready.view.Online = ready.view.Live = false;
  EXPECT_EQ(footerFor(ready).line, FooterLine::offline) << "why the button is grey, not the version";
  ready.signOutIn = 12;
  EXPECT_EQ(footerFor(ready).line, FooterLine::countdown);
}

}  // namespace
}  // namespace paint
