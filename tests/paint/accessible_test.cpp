// The pane's outline for screen readers: everything painted is said, in reading order, with the
// states the painted marks show.
#include "paint/accessible.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/text.hpp"
#include "paint/paint_scene.hpp"
#include "paint/preview.hpp"
#include "paint/signin.hpp"
#include "scene_fixture.hpp"
#include "station/screen/state.hpp"

namespace paint {
namespace {

using scenetest::FixedCanvas;
using scenetest::sample;

// How many code points a UTF-8 text holds.
std::size_t codePoints(std::string_view s) {
  return std::size_t(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Every text the painters draw on the scene, as the canvas is handed it.
std::vector<std::string> painted(const Scene& sc) {
  FixedCanvas g;
  g.setup(TextQuality::standard, 1);
  Painter p;
  paintScene(g, p, sc);
  std::vector<std::string> out;
  for (const auto& t : g.texts) {
    // The banner's separator leads to the sign-out link, a button that names itself.
    std::string text = squeezed(t.text);
    if (text.ends_with(" ·")) text.resize(text.size() - std::string_view(" ·").size());
    out.push_back(text);
  }
  return out;
}

std::vector<Said> kinds(const Outline& o) {
  std::vector<Said> out;
  for (const auto& l : o.lines) out.push_back(l.kind);
  return out;
}

const SaidLine* lineWith(const Outline& o, std::string_view part) {
  for (const auto& l : o.lines) {
    if (l.text.find(part) != std::string::npos) return &l;
  }
  return nullptr;
}

// What the painters draw and the outline leaves out would be lost to a dealer who listens: every
// word of every screen (spaced capitals, drawn a letter at a time, are checked as whole lines
// below), walkthroughs in each of their phases included.
TEST(Outline, SaysEveryWordEveryScreenPaints) {
  std::vector<Scene> scenes;
  for (const std::string& name : previewNames()) {
    Scene sc;
    if (previewScene(name, sc)) scenes.push_back(sc);
  }
  ASSERT_GE(scenes.size(), 30u);
  Scene walked = sample("debugging_off");
  ASSERT_TRUE(walked.view.Guide && walked.view.Model);
  walked.walkPics = walked.view.Guide->Pictures(walked.view.State);
  ASSERT_FALSE(walked.walkPics.empty());
  walked.walk = station::Walk{1, int(walked.walkPics.size()), station::WalkPhase::pictures};
  for (auto phase : {station::WalkPhase::pictures, station::WalkPhase::checking, station::WalkPhase::stillOff}) {
    walked.walk.Phase = phase;
    scenes.push_back(walked);
  }
  Scene offline = sample("ready");
  offline.view.Online = !offline.view.Online;
  scenes.push_back(offline);

  for (const Scene& sc : scenes) {
    const std::string said = base::toLower(outlineOf(sc, footerFor(sc)).text());
    for (const std::string& text : painted(sc)) {
      // A name cut short with "…" to fit is said whole: each side of the cut is in the outline.
      for (std::size_t at = 0, cut; at <= text.size(); at = cut + std::string_view("…").size()) {
        cut = std::min(text.find("…", at), text.size());
        const std::string piece = squeezed(text.substr(at, cut - at));
        if (codePoints(piece) <= 1) continue;
        EXPECT_NE(said.find(base::toLower(piece)), std::string::npos)
            << "painted but not said: \"" << piece << "\" on " << sc.view.State.Code << " (mode " << int(sc.mode)
            << ")\n" << said;
      }
    }
  }
}

TEST(Outline, SignInScreenReadsItsHeadlineIntroAndSteps) {
  Scene sc = sample("sign_in");
  const Outline o = outlineOf(sc, footerFor(sc));
  EXPECT_EQ(o.headline(), signInTitle);
  EXPECT_EQ(o.announcement(), std::string(signInTitle) + ". " + std::string(signInIntro));
  ASSERT_TRUE(lineWith(o, "1. Sign in with Google"));
  EXPECT_EQ(lineWith(o, "1. Sign in with Google")->kind, Said::step);
  EXPECT_TRUE(lineWith(o, "Tamsel Vaze Solutions")) << "the brand label as a word, not letter by letter";
  EXPECT_EQ(o.lines.back().kind, Said::footer);
  EXPECT_FALSE(lineWith(o, signInBrowserFailed));

  sc.browserFailed = true;
  const Outline failed = outlineOf(sc, footerFor(sc));
  ASSERT_TRUE(lineWith(failed, signInBrowserFailed));
  EXPECT_EQ(lineWith(failed, signInBrowserFailed)->kind, Said::notice);
}

TEST(Outline, GuideScreenReadsInOrderBannerColumnCardFooter) {
  const Scene sc = sample("no_phone");
  const Outline o = outlineOf(sc, footerFor(sc));
  ASSERT_FALSE(sc.view.Copy.Headline.empty());
  EXPECT_EQ(o.headline(), squeezed(sc.view.Copy.Headline));
  const auto k = kinds(o);
  const auto at = [&](Said s) { return std::find(k.begin(), k.end(), s) - k.begin(); };
  EXPECT_EQ(k.front(), Said::banner);
  EXPECT_LT(at(Said::headline), at(Said::card));
  EXPECT_TRUE(lineWith(o, "No phone plugged in")) << o.text();
  EXPECT_EQ(lineWith(o, "No phone plugged in")->kind, Said::card);
  if (!sc.view.Copy.Body.empty()) {
    EXPECT_EQ(o.announcement(), o.headline() + (o.headline().back() == '.' ? " " : ". ") + squeezed(sc.view.Copy.Body));
  }
}

// The marks of the strip and the step lists, said in words.
TEST(Outline, StepsSayTheirState) {
  struct Case {
    std::string screen;
    std::vector<std::pair<std::string, std::string>> said;  // a line's start, and what it must hold
  };
  const Scene installing = sample("installing");
  const station::Guide& guide = station::guideOr(installing.view.Guide.get());
  const std::string check = guide.StepName("check"), setup = guide.StepName("setup"),
                    protect = guide.StepName("protect");
  const Case cases[] = {
      {"installing", {{check, ": done"}, {setup, ": done"}, {protect, ": under way — "}}},
      {"installing_cable", {{check, ": done"}, {setup, ": under way — "}, {protect, ": not yet — Waiting"}}},
      {"install_failed", {{check, ": done"}, {protect, ": stopped here"}}},
      {"ready", {{check, ""}}},
  };
  for (const Case& c : cases) {
    const Scene sc = sample(c.screen);
    const Outline o = outlineOf(sc, footerFor(sc));
    for (const auto& [start, holds] : c.said) {
      const SaidLine* line = nullptr;
      for (const auto& l : o.lines) {
        if (l.kind == Said::step && l.text.rfind(start, 0) == 0) line = &l;
      }
      ASSERT_TRUE(line) << c.screen << ": no step " << start << "\n" << o.text();
      EXPECT_NE(line->text.find(start + holds), std::string::npos) << c.screen << ": " << line->text;
    }
  }
  // On "ready" nothing runs yet: the preview of the install is named without a state.
  const Scene ready = sample("ready");
  for (const auto& l : outlineOf(ready, footerFor(ready)).lines) {
    if (l.kind == Said::step && l.text.rfind(check, 0) == 0) {
      EXPECT_EQ(l.text, check);
    }
  }

  Scene strip = sample("installing");
  ASSERT_GE(strip.view.State.Strip, 2);
  const Outline o = outlineOf(strip, footerFor(strip));
  ASSERT_TRUE(lineWith(o, "Step 1 of 5, Plugged in"));
  EXPECT_EQ(lineWith(o, "Step 1 of 5, Plugged in")->text, "Step 1 of 5, Plugged in: done");
  const std::string current = "Step " + std::to_string(strip.view.State.Strip) + " of 5";
  ASSERT_TRUE(lineWith(o, current));
  EXPECT_NE(lineWith(o, current)->text.find(": now"), std::string::npos);
  strip.view.State.StripFailed = true;
  EXPECT_NE(lineWith(outlineOf(strip, footerFor(strip)), current)->text.find(": stopped here"), std::string::npos);
}

TEST(Outline, FollowsTheScene) {
  Scene sc = sample("done_person");
  const FooterPlan plan = footerFor(sc);
  ASSERT_GT(sc.signOutIn, 1);
  const Outline before = outlineOf(sc, plan);
  --sc.signOutIn;
  const Outline after = outlineOf(sc, footerFor(sc));
  EXPECT_NE(before, after) << "the countdown is read as it stands";
  EXPECT_EQ(before.headline(), after.headline());

  Scene message;
  message.mode = ScreenMode::message;
  message.headline = "Tamsel Vaze is open in another window";
  message.body = "  Use that one.\n";
  const Outline m = outlineOf(message, footerFor(message));
  EXPECT_EQ(m.headline(), message.headline);
  EXPECT_EQ(m.announcement(), message.headline + ". Use that one.");
}

TEST(Outline, TheAboutBoxSaysWhatItPaints) {
  for (std::string_view host : {std::string_view(), std::string_view("tamsel.example")}) {
    FixedCanvas g;
    g.setup(TextQuality::standard, 1);
    Painter p;
    paintAbout(g, p, nullptr, "1.2.3", host, aboutHeight(!host.empty()));
    const Outline o = aboutOutline("1.2.3", host);
    const std::string said = o.text();
    ASSERT_FALSE(g.texts.empty());
    for (const auto& t : g.texts) {
      EXPECT_NE(said.find(squeezed(t.text)), std::string::npos) << "painted but not said: " << t.text << "\n" << said;
    }
    EXPECT_EQ(o.headline(), "Tamsel Vaze");
    EXPECT_EQ(o.text().find("Connected to") != std::string::npos, !host.empty());
  }
}

TEST(Outline, SqueezesWhiteSpace) {
  EXPECT_EQ(squeezed("  a \n\n b\tc  "), "a b c");
  EXPECT_EQ(squeezed(" \n "), "");
}

}  // namespace
}  // namespace paint
