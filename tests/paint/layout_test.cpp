// Placement of the window's controls and the pure helpers of the painters, on a canvas that
// measures by rule.
#include <gtest/gtest.h>

#include "paint/footer.hpp"
#include "paint/paint_scene.hpp"
#include "paint/signin.hpp"
#include "paint/text.hpp"
#include "scene_fixture.hpp"
#include "station/screen/state.hpp"

namespace paint {
namespace {

using scenetest::FixedCanvas;
namespace code = station::code;

TEST(Layout, ButtonWidthAndFooterPlace) {
  FixedCanvas g;
  Painter p;
  g.perByte = 10;
  EXPECT_EQ(buttonWidth(g, p, "0123456789", true), 138) << "36 + 100 + 2";
  g.perByte = 10.25f;
  EXPECT_EQ(buttonWidth(g, p, "0123456789", false), 141) << "140.5 rounds up to a whole pixel";

  g.perByte = 10;
  Scene sc;
  sc.mode = ScreenMode::guide;
  FooterPlan plan{FooterLine::none, "0123456789", PrimaryAction::install, true};
  // The primary button ends at the content's right edge.
  EXPECT_EQ(layoutFooter(g, p, sc, plan),
            (PlacedControl{control::primary, "0123456789", true, true, paneWidth - paneMargin - 138, 458, 138, 32}));
  plan.primary.clear();
  plan.enabled = false;
  EXPECT_FALSE(layoutFooter(g, p, sc, plan).show) << "no label, no button";
}

// The link begins where the banner text ends, at 20 + 100 = 120, and its 8 bytes plus 4 spare
// pixels make it 44 wide. A change to the banner wording moves the link with it.
TEST(Layout, SignOutLinkFollowsTheBannerText) {
  FixedCanvas g;
  Painter p;
  Scene sc;
  sc.mode = ScreenMode::guide;
  sc.account = "Ann";
  sc.person = true;
  // "Signed in as Ann · " is 20 bytes ("·" is two).
  EXPECT_EQ(layoutSignOut(g, p, sc), (PlacedControl{control::signOut, "Sign out", true, true, 20 + 20 * 5, 8, 4 + 8 * 5, 24}));
  sc.account.clear();
  EXPECT_FALSE(layoutSignOut(g, p, sc).show) << "nobody to sign out";
  // The account is put back first, so that the mode alone hides the link in the last check.
  sc.account = "Ann";
  sc.mode = ScreenMode::signIn;
  EXPECT_FALSE(layoutSignOut(g, p, sc).show);
}

// The account name comes from the service: a long one is cut with "…" so that the banner's
// status and its sign-out link always show; the prefix and the dealer number stay whole.
TEST(Layout, ALongAccountNameIsCutToLeaveRoomForTheLinkAndTheStatus) {
  FixedCanvas g;
  Painter p;
  Scene sc;
  sc.mode = ScreenMode::guide;
  sc.view.Online = true;
  sc.dealerNumber = 3;
  sc.account = "Corner Phones";
  EXPECT_EQ(bannerLine(g, p, sc), "Dealer: Corner Phones · Dealer #3 · ") << "a name that fits is whole";

  // The status "Connected to Tamsel Vaze" (24 bytes) ends at the banner's right margin, its dot
  // before it; the link ends the status gap before the dot, and the name is cut to the longest
  // that lets it: one byte more would not fit.
  const float dot = paneWidth - bannerX - 24 * 5 - bannerDotGap - bannerDotSide;
  const std::string before = "Dealer: ", after = "… · Dealer #3 · ";
  sc.account = std::string(80, 'x');
  const std::string cut = bannerLine(g, p, sc);
  ASSERT_TRUE(cut.starts_with(before) && cut.ends_with(after)) << cut;
  const std::size_t kept = cut.size() - before.size() - after.size();
  ASSERT_GT(kept, 2u);
  ASSERT_LT(kept, sc.account.size());
  EXPECT_EQ(cut, before + std::string(kept, 'x') + after);
  const PlacedControl link = layoutSignOut(g, p, sc);
  EXPECT_LE(link.x + link.w, dot - bannerStatusGap);
  EXPECT_GT(link.x + link.w + 5, dot - bannerStatusGap) << "the longest cut that fits";
  EXPECT_EQ(bannerText(sc), "Dealer: " + sc.account + " · Dealer #3 · ") << "the whole line stays available";

  sc.account = std::string(1 << 20, 'x');
  EXPECT_EQ(bannerLine(g, p, sc), cut) << "a name of a megabyte";

  // A cut never splits a character, and drops the space before the "…".
  sc.account = std::string(kept - 2, 'x') + " é" + std::string(30, 'y');
  EXPECT_EQ(bannerLine(g, p, sc), before + std::string(kept - 2, 'x') + after);
  sc.account = std::string(kept - 1, 'x') + "é" + std::string(30, 'y');
  EXPECT_EQ(bannerLine(g, p, sc), before + std::string(kept - 1, 'x') + after);

  // Without the status and the link (the message screen) the line has the pane's width.
  sc.mode = ScreenMode::message;
  sc.account = std::string(200, 'x');
  EXPECT_EQ(bannerText(sc), "Dealer: " + sc.account + " · Dealer #3") << "no link to lead to";
  EXPECT_LE(float(bannerLine(g, p, sc).size()) * 5, paneWidth - 2 * bannerX);
}

// Only the guide's banner has the sign-out link after it: elsewhere nothing dangles after the name.
TEST(Layout, NoSeparatorWhereNoLinkFollows) {
  Scene sc;
  sc.account = "Corner Phones";
  sc.dealerNumber = 3;
  for (ScreenMode m : {ScreenMode::message, ScreenMode::starting}) {
    sc.mode = m;
    EXPECT_EQ(bannerText(sc), "Dealer: Corner Phones · Dealer #3");
  }
  sc.mode = ScreenMode::guide;
  EXPECT_EQ(bannerText(sc), "Dealer: Corner Phones · Dealer #3 · ");
}

TEST(Layout, SignOutNowStandsInTheCountdownBox) {
  FixedCanvas g;
  Painter p;
  Scene sc;
  sc.mode = ScreenMode::guide;
  sc.account = "Ann";
  sc.person = true;
  sc.signOutIn = 54;
  sc.view.State.Code = std::string(code::done);
  sc.view.State.Strip = 6;
  sc.view.Copy.Headline = "Done";
  const FooterPlan plan = footerFor(sc);
  ASSERT_TRUE(plan.inBox);
  const PlacedControl c = layoutFooter(g, p, sc, plan);
  EXPECT_EQ(c.w, buttonWidth(g, p, "Sign out now", true));
  EXPECT_EQ(c.x + c.w, columnX + columnWidth - 14) << "14 inside the guide column's right edge";
  // The button stands in the middle of the box's height, whatever the box's text makes it.
  const float boxTop = signOutBoxTop(g, p, sc), boxBottom = boxTop + signOutBoxHeight(g, p, sc);
  EXPECT_GT(c.y, boxTop);
  EXPECT_FLOAT_EQ(c.y - boxTop, boxBottom - (c.y + c.h));
  // The box sits under the head: strip room, then the finished header (34 high) and its gap.
  EXPECT_EQ(signOutBoxTop(g, p, sc), 62 + 36 + 34 + 10);
}

TEST(Layout, BalancedWidthEvensTheLines) {
  FixedCanvas g;
  Painter p;
  const auto runs = emphasize("aaaa bbbb cccc dddd eeee");  // 24 bytes: 120 pixels in one line
  EXPECT_EQ(balancedWidth(g, p, runs, kRegular, 10, 12, 200), 200) << "one line keeps the full width";
  // At 100 the words break 4 + 1; the narrowest width still needing two lines holds three words
  // (3 × 20 + 2 spaces of 5), found to within 2 pixels.
  const float w = balancedWidth(g, p, runs, kRegular, 10, 12, 100);
  // Below 70 three words no longer fit, and the text would break 2 + 2 + 1 into three lines.
  EXPECT_GE(w, 70);
  EXPECT_LE(w, 72);
  // Draw::no only measures: flow returns the height, here two lines of 12.
  EXPECT_EQ(p.flow(g, runs, kRegular, 0, Align::left, Draw::no, 10, 0, 0, w, 12), 24) << "still two lines";
}

TEST(Layout, SignInBlockMovesUpForTheBrowserFailure) {
  FixedCanvas g;
  Painter p;
  Scene sc;
  sc.mode = ScreenMode::signIn;
  const SignInPlan plain = planSignIn(g, p, sc);
  sc.browserFailed = true;
  const SignInPlan failed = planSignIn(g, p, sc);
  const float failure = 18.2f;  // the failure text takes one line at these widths
  // The block stays centred: its top moves up as far as its end (the steps) moves down.
  EXPECT_LT(failed.titleTop, plain.titleTop);
  EXPECT_NEAR(plain.titleTop - failed.titleTop, failed.stepsTop - plain.stepsTop, 1e-3);
  EXPECT_FLOAT_EQ(failed.introTop, failed.titleTop + 38);
  EXPECT_FLOAT_EQ(failed.failureTop, failed.buttonTop + 56);
  EXPECT_NEAR(failed.stepsTop, failed.failureTop + failure + 20, 1e-3);
  EXPECT_FLOAT_EQ(plain.stepsTop, plain.failureTop + 10);

  // The centred primary button is placed from the same plan.
  const PlacedControl c = layoutFooter(g, p, sc, footerFor(sc));
  EXPECT_EQ(c, (PlacedControl{control::primary, "Try again", true, false, 264, failed.buttonTop, 382, 44}));
}

TEST(Layout, AboutBoxControls) {
  FixedCanvas g;
  Painter p;
  for (bool dealer : {true, false}) {
    const float h = aboutHeight(dealer);
    EXPECT_EQ(h, dealer ? 330 : 246);
    const auto controls = layoutAbout(g, p, h);
    ASSERT_EQ(controls.size(), 2u);
    const LinkPlace link = aboutLink(g, p);
    EXPECT_FLOAT_EQ(controls[0].w, link.w);
    EXPECT_FLOAT_EQ(controls[0].x, aboutWidth - (controls[0].x + controls[0].w)) << "the link is centred";
    EXPECT_EQ(controls[0].y, 150);
    EXPECT_EQ(controls[1], (PlacedControl{control::ok, "OK", true, true, 356 - 72, h - 42, 72, 32}))
        << "OK is never narrower than 72";
  }
}

TEST(Mix, RoundsEachChannelHalfUp) {
  constexpr Argb top = 0xFF101F38, bottom = 0xFF1D3366;
  EXPECT_EQ(mix(top, bottom, 0), top);
  EXPECT_EQ(mix(top, bottom, 1), bottom);
  // The channels 1, 3 and 5 halve to 0.5, 1.5 and 2.5 and must give 1, 2 and 3. Rounding halves to
  // even would give 0, 2 and 2.
  EXPECT_EQ(mix(0xFF000000, 0xFF010305, 0.5f), 0xFF010203u) << "0.5, 1.5 and 2.5 round up";
  EXPECT_EQ(mix(0x00000000, 0x00000000, 0.5f), 0xFF000000u) << "always opaque";
}

TEST(PartStates, FailedRunningAndPreview) {
  const std::vector<std::string> steps = {"check", "setup", "protect", "final"};
  using enum PartState;
  struct Case {
    const char* name;
    bool allDone, preview;
    std::string step, failed;
    std::vector<PartState> want;
  };
  // Steps before the current one are done and later ones pending. The order of precedence shows in
  // the rows: allDone beats a failure, and Failed beats Step. A step that is not in the list
  // matches nothing, so no part counts as done.
  const Case cases[] = {
      {"all done", true, false, "setup", "setup", {done, done, done, done}},
      {"failed at protect", false, false, "protect", "protect", {done, done, failed, pending}},
      {"failure wins over the step", false, false, "final", "setup", {done, failed, pending, pending}},
      {"running", false, false, "setup", "", {done, running, pending, pending}},
      {"preview shows no progress", false, true, "setup", "", {pending, pending, pending, pending}},
      {"unknown step", false, false, "reboot", "", {pending, pending, pending, pending}},
  };
  for (const Case& c : cases) {
    station::State st;
    st.Step = c.step;
    st.Failed = c.failed;
    EXPECT_EQ(partStates(steps, c.allDone, c.preview, st), c.want) << c.name;
  }
}

}  // namespace
}  // namespace paint
