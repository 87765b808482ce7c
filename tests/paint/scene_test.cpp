// The scene painters on sample screens: what lands where, on a canvas that measures by rule, and
// a few pixels of real renderings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "paint/footer.hpp"
#include "paint/paint_scene.hpp"
#include "paint/paint_util.hpp"
#include "paint/palette.hpp"
#include "paint/preview.hpp"
#include "paint/signin.hpp"
#include "scene_fixture.hpp"
#include "station/screen/state.hpp"

namespace paint {
namespace {

using scenetest::FixedCanvas;
using scenetest::sample;

std::unique_ptr<BitmapCanvas> render(const Scene& sc, float scale = 1) {
  auto bmp = newBitmap(int(std::lround(paneWidth * scale)), int(std::lround(paneHeight * scale)));
  EXPECT_TRUE(bmp.ok());
  (*bmp)->setup(TextQuality::standard, scale);
  Painter p;
  paintScene(**bmp, p, sc);
  return std::move(*bmp);
}

// Two scenes are probed at the same points. At (100, 80) the ready scene already shows the card,
// while the writing scene is still white there and reaches the card by y 100.
TEST(Scene, LogoWritingMovesTheColumnUnderTheDangerBand) {
  auto writing = render(sample("logo_writing"));
  EXPECT_EQ(writing->pixel(670, 45), colour::danger) << "the band under the banner";
  EXPECT_EQ(writing->pixel(100, 80), colour::white) << "the card starts lower";
  EXPECT_EQ(writing->pixel(100, 100), colour::card);

  auto ready = render(sample("ready"));
  EXPECT_EQ(ready->pixel(670, 45), colour::white) << "no band";
  EXPECT_EQ(ready->pixel(100, 80), colour::card);

  FixedCanvas g;
  Painter p;
  const Scene sc = sample("logo_writing");
  paintScene(g, p, sc);
  const std::string& headline = sc.view.Copy.Headline;
  // find compares whole texts, so only the first word of the headline can match. If there is no
  // space, substr keeps it all.
  const auto* head = g.find(headline.substr(0, headline.find(' ')));  // flow draws word by word
  ASSERT_TRUE(head);
  EXPECT_GE(head->y, 94) << "the headline sits under the band";
}

TEST(Scene, PillBecomesABoxWhenTooWide) {
  FixedCanvas g;
  Painter p;
  Scene sc = sample("ready");
  const ToneColours tone = toneColours(sc.view.Copy.Tone);

  sc.view.Copy.Pill = "Ready";  // 25 pixels: a capsule 45 wide, centred on the card
  paintCard(g, p, sc, 62);
  auto fills = g.fillsOf(tone.background);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_FLOAT_EQ(fills[0].bounds.w, 45);
  EXPECT_FLOAT_EQ(fills[0].bounds.h, 22);
  EXPECT_FLOAT_EQ(fills[0].bounds.x, 24 + (176 - 45) / 2.0f);

  // The canvas only ever adds to its lists. Without clearing, the first capsule would be counted
  // again and the size check below would see two fills.
  g.texts.clear();
  g.fills.clear();
  sc.view.Copy.Pill = "Waiting for the phone to answer";  // 155 pixels: no room for a capsule
  paintCard(g, p, sc, 62);
  fills = g.fillsOf(tone.background);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_FLOAT_EQ(fills[0].bounds.w, 152);
  EXPECT_FLOAT_EQ(fills[0].bounds.h, 38);
  EXPECT_FLOAT_EQ(fills[0].bounds.x, 36);
}

// A two-line pill breaks where its lines come out even, not where a greedy break leaves one word
// alone on the second line.
TEST(Scene, TwoLinePillsAreBalanced) {
  FixedCanvas g;
  g.perByte = 7;
  Painter p;
  Scene sc = sample("asking");
  sc.view.Copy.Pill = "Waiting for your OK";  // 133 pixels: two lines; greedy would leave "OK" alone
  paintCard(g, p, sc, 62);
  const auto* waiting = g.find("Waiting");
  const auto* forWord = g.find("for");
  const auto* your = g.find("your");
  const auto* ok = g.find("OK");
  ASSERT_TRUE(waiting && forWord && your && ok);
  EXPECT_EQ(forWord->y, waiting->y);
  EXPECT_GT(your->y, waiting->y) << "\"your OK\" is the second line";
  EXPECT_EQ(ok->y, your->y);
  // Each line stays centred on the card.
  EXPECT_FLOAT_EQ(waiting->x + (11 * 7) / 2.0f, 24 + 176 / 2.0f);
  EXPECT_FLOAT_EQ(your->x + (7 * 7) / 2.0f, 24 + 176 / 2.0f);
}

// The fourth step of the strip is "Install" until a job runs it, "Installing" while one does,
// and "Installed" after.
TEST(Scene, StripSaysInstallingOnlyWhileAJobRuns) {
  struct Case {
    const char* name;
    const char* shown;
    const char* notShown;
  };
  for (const Case& c : {Case{"ready", "Install", "Installing"}, Case{"account_on_phone", "Install", "Installing"},
                        Case{"install_failed", "Install", "Installing"}, Case{"installing", "Installing", "Install"},
                        Case{"done", "Installed", "Installing"}, Case{"asking", "Install", "Installing"}}) {
    SCOPED_TRACE(c.name);
    FixedCanvas g;
    Painter p;
    paintStrip(g, p, sample(c.name), 62);
    EXPECT_TRUE(g.find(c.shown));
    EXPECT_FALSE(g.find(c.notShown));
  }
}

// A phone the guide does not know gets a drawn handset, not the empty dashed frame of a picture
// that did not load; a phone that is not plugged in keeps the frame with its plug.
TEST(Scene, UnknownPhoneShowsAHandsetInsteadOfAnEmptyFrame) {
  // The frame's top edge runs along y = 77, 2 pixels wide; the handset leaves it card-coloured.
  const auto edgeInk = [](BitmapCanvas& bmp) {
    int n = 0;
    for (int x = 60; x < 160; ++x) {
      for (int y = 76; y <= 78; ++y) n += bmp.pixel(x, y) != colour::card;
    }
    return n;
  };
  auto unknown = render(sample("unknown_phone"));
  EXPECT_EQ(edgeInk(*unknown), 0);
  EXPECT_NE(unknown->pixel(91, 156), colour::card) << "the handset's left side";
  auto none = render(sample("no_phone"));
  EXPECT_GT(edgeInk(*none), 100) << "the dashed frame of no phone";
}

// Wherever the built-in copy names a control (the screen's own button, a portal action, the
// button of Windows' prompt) the name is bold, so it reads as a name and not as part of the
// sentence ("Press Put the logo on.").
TEST(Scene, BuiltInCopySetsOffTheControlsItNames) {
  int named = 0;
  for (std::string_view code : station::stateCodes) {
    const Scene sc = sample(std::string(code));
    std::vector<std::string_view> names(std::begin(namedControls), std::end(namedControls));
    if (!sc.view.Copy.Primary.empty()) names.push_back(sc.view.Copy.Primary);
    std::vector<std::string> texts = sc.view.Copy.HandSteps;
    texts.push_back(sc.view.Copy.Body);
    texts.push_back(sc.view.Copy.Notice);
    for (const std::string& text : texts) {
      for (const paint::Run& run : emphasize(text, copyPhrases(sc))) {
        for (std::string_view name : names) {
          if (run.text.find(name) == std::string::npos) continue;
          EXPECT_TRUE(run.bold) << code << ": \"" << name << "\" in \"" << text << "\"";
          ++named;
        }
      }
    }
  }
  EXPECT_GE(named, 6) << "the logo, setup and sealed screens name their controls";
}

TEST(Scene, FailedInstallPaintsStepsBeforeBodyAndTheReferenceNotice) {
  for (bool withReference : {true, false}) {
    FixedCanvas g;
    Painter p;
    Scene sc = sample("install_failed");
    if (!withReference) sc.view.State.Reference.clear();
    // The words are made again from the state, so that they agree with it after the reference was
    // removed.
    sc.view.Copy = sc.view.Guide->Text(sc.view.State);
    paintGuide(g, p, sc, 62);
    const auto* step = g.find(sc.view.Guide->StepName("check"));
    ASSERT_TRUE(step);
    // The body is split the way the painter splits it, and only the first word of the first run is
    // looked up, because words are drawn one at a time.
    const auto bodyStart = emphasize(sc.view.Copy.Body).front().text;
    const auto firstWord = bodyStart.substr(0, bodyStart.find(' '));
    const auto* body = g.find(firstWord);
    ASSERT_TRUE(body) << firstWord;
    EXPECT_LT(step->y, body->y) << "steps first";
    // paintCard is not called here, so a fill in the card colour can stand for the notice.
    const bool notice = !g.fillsOf(colour::card).empty();
    EXPECT_EQ(notice, withReference) << "the reference notice needs a reference";
  }
}

TEST(Scene, ReadyPreviewsTheInstallInGrey) {
  FixedCanvas g;
  Painter p;
  Scene sc = sample("ready");
  // With no steps in the state, the names found below can only come from the preview that
  // paintGuide makes itself.
  sc.view.State.Steps.clear();  // no job at all
  paintGuide(g, p, sc, 62);
  for (const char* key : {"check", "setup", "final"}) {
    const auto* t = g.find(sc.view.Guide->StepName(key));
    ASSERT_TRUE(t) << key;
    EXPECT_EQ(t->colour, colour::bodyText);
    // The canvas has scale 1, where 13 is already a whole number of device pixels and stays 13
    // after snapping.
    EXPECT_EQ(t->size, 13);
  }
  EXPECT_FALSE(g.find(sc.view.Guide->StepName("protect")));
}

TEST(Scene, WalkthroughDotsAndLetteredHandSteps) {
  FixedCanvas g;
  Painter p;
  Scene sc = sample("debugging_off");
  sc.walkPics.resize(4);
  sc.walk = {1, 4, station::WalkPhase::pictures};
  paintWalk(g, p, sc, columnX, 200);
  const auto dot = [](const FixedCanvas::Fill& f) { return f.bounds.w == 7 && f.bounds.h == 7; };
  const auto indigo = g.fillsOf(colour::indigo);
  const auto grey = g.fillsOf(colour::dotOff);
  EXPECT_EQ(std::count_if(indigo.begin(), indigo.end(), dot), 1);
  EXPECT_EQ(std::count_if(grey.begin(), grey.end(), dot), 3);
  const auto current = *std::find_if(indigo.begin(), indigo.end(), dot);
  EXPECT_FLOAT_EQ(current.bounds.x, columnX + columnWidth - 16 - (3 * 12 + 7) + 12) << "the second dot of four";

  // With a strip shown, hand steps are lettered.
  g.texts.clear();
  g.fills.clear();
  sc.walkPics.clear();
  ASSERT_GE(sc.view.State.Strip, 1);
  ASSERT_GE(sc.view.Copy.HandSteps.size(), 3u);
  paintHandSteps(g, p, sc, columnX, 100, columnWidth);
  for (const char* letter : {"a", "b", "c"}) {
    const auto* t = g.find(letter);
    ASSERT_TRUE(t) << letter;
    EXPECT_EQ(t->colour, colour::indigo);
  }
  EXPECT_FALSE(g.find("1"));
}

TEST(Scene, WalkButtonsSitOnTheWalkBox) {
  FixedCanvas g;
  Painter p;
  Scene sc = sample("debugging_off");
  sc.walkPics = sc.view.Guide->Pictures(sc.view.State);
  ASSERT_GE(sc.walkPics.size(), 2u);
  sc.walk = {1, int(sc.walkPics.size()), station::WalkPhase::pictures};
  const float top = walkBoxTop(g, p, sc);
  const auto controls = layoutWalk(g, p, sc);
  ASSERT_EQ(controls.size(), 2u);
  const PlacedControl& back = controls[0];
  const PlacedControl& next = controls[1];
  EXPECT_TRUE(back.show && next.show);
  EXPECT_EQ(next.label, sc.view.Guide->PictureWord("next"));
  EXPECT_EQ(next.x + next.w, columnX + columnWidth - 16) << "as far inside the box's right edge as the counter is inside its left";
  EXPECT_EQ(back.x + back.w, next.x - 10);
  EXPECT_EQ(next.y, top + 130);

  // Painting puts the box's counter exactly where the layout expects the box.
  paintGuide(g, p, sc, contentTop(sc));
  const auto* counter = g.find("P");  // the counter is drawn letter by letter
  ASSERT_TRUE(counter);
  EXPECT_FLOAT_EQ(counter->x, columnX + 16);
  // The counter reads on one line with the dots, inside the box's head above its content.
  const float counterHeight = counter->size * 1.25f;  // the fixed font's line height
  const float counterMiddle = counter->y + counterHeight / 2;
  const auto dots = g.fillsOf(colour::dotOff);
  const auto dot = std::find_if(dots.begin(), dots.end(), [](const FixedCanvas::Fill& f) { return f.bounds.w == 7; });
  ASSERT_NE(dot, dots.end());
  EXPECT_FLOAT_EQ(counterMiddle, dot->bounds.y + dot->bounds.h / 2);
  EXPECT_GE(counter->y, top);
  EXPECT_LE(counter->y + counterHeight, top + 42);

  sc.walk.Phase = station::WalkPhase::checking;
  for (const auto& c : layoutWalk(g, p, sc)) EXPECT_FALSE(c.show) << "no buttons while checking";
}

// The walk box is a fixed 176 high with its buttons 130 from its top: every built-in caption and
// the still-off notice must end above them in the fonts this computer draws with, at every scale.
TEST(Scene, BuiltInWalkWordsEndAboveTheWalkButtons) {
  Scene sc = sample("debugging_off");
  const auto pics = sc.view.Guide->Pictures(sc.view.State);
  ASSERT_FALSE(pics.empty());
  const std::span<const std::string_view> phrases(captionPhrases);
  constexpr float kTextTop = 42, kButtons = 130, kInset = 16;
  for (float scale : {1.0F, 1.5F, 2.0F}) {
    SCOPED_TRACE(scale);
    auto bmp = newBitmap(int(std::lround(paneWidth * scale)), int(std::lround(paneHeight * scale)));
    ASSERT_TRUE(bmp.ok());
    (*bmp)->setup(TextQuality::standard, scale);
    Painter p;
    const float notice = paintNotice(**bmp, p, emphasize(sc.view.Guide->PictureWord("still_off"), phrases),
                                     Icon::warning, 0, 0, 0, 0, columnWidth - 2 * kInset, Draw::no);
    EXPECT_LE(kTextTop + notice, kButtons - 4) << "the still-off notice runs into the buttons";
    for (const station::GuidePicture& pic : pics) {
      const float caption = p.flow(**bmp, emphasize(pic.Say, phrases), 400, 0, Align::left, Draw::no, 15, 0, 0,
                                   columnWidth - 2 * kInset - 36, 21.75F);
      EXPECT_LE(kTextTop + caption, kButtons - 4) << pic.Say;
    }
  }
}

// With the fonts this computer draws with (Cairo, or GDI+ under wine), a dealer or person name of
// any length leaves the sign-out link whole and clear of the connection status.
TEST(Scene, TheBannerFitsAnyAccountNameBesideItsLinkAndStatus) {
  auto bmp = newBitmap(680, 500);
  ASSERT_TRUE(bmp.ok());
  BitmapCanvas& g = **bmp;
  g.setup(TextQuality::standard, 1);
  for (bool person : {false, true}) {
    for (bool online : {true, false}) {
      for (std::size_t n : {std::size_t(12), std::size_t(28), std::size_t(57), std::size_t(120)}) {
        SCOPED_TRACE(testing::Message() << "person " << person << ", online " << online << ", " << n << " characters");
        Painter p;
        Scene sc = sample(person ? "ready_person" : "ready");
        sc.view.Online = online;
        std::string name;
        while (name.size() < n) name += "Wide Mountain ";
        name.resize(n);
        sc.account = name;
        const PlacedControl link = layoutSignOut(g, p, sc);
        ASSERT_TRUE(link.show);
        const float status = textWidth(g, p, online ? "Connected to Tamsel Vaze" : "Reconnecting…", 500, 12);
        EXPECT_LE(link.x + link.w + bannerStatusGap, paneWidth - bannerX - status - bannerDotGap - bannerDotSide)
            << bannerLine(g, p, sc);
        const std::string line = bannerLine(g, p, sc);
        if (n == 12) {
          EXPECT_EQ(line, bannerText(sc));
        } else if (n >= 57) {
          EXPECT_NE(line.find("… · "), std::string::npos) << line;
        }
      }
    }
  }
}

TEST(BrandSide, GradientFirstAndLastRows) {
  auto bmp = newBitmap(680, 500);
  ASSERT_TRUE(bmp.ok());
  Painter p;
  paintBrandSide(**bmp, p);
  // The end colours must be reached exactly on rows 0 and 447, not one step before or after.
  EXPECT_EQ((*bmp)->pixel(5, 0), 0xFF101F38u);
  EXPECT_EQ((*bmp)->pixel(5, 447), 0xFF1D3366u);
  // A pixel that was never painted is still zero, alpha included.
  EXPECT_EQ((*bmp)->pixel(5, 449), 0u) << "nothing below the panel";
}

}  // namespace
}  // namespace paint
