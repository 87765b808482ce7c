#include "paint/signin.hpp"

#include <cmath>

#include "base/build_settings.hpp"
#include "paint/footer.hpp"
#include "paint/paint_util.hpp"
#include "paint/palette.hpp"

namespace paint {

namespace {
constexpr float kContentHeight = footerTop;
constexpr std::string_view kTitle = signInTitle;
constexpr std::string_view kIntro = signInIntro;
constexpr std::string_view kBrowserFailed = signInBrowserFailed;
constexpr auto& kSteps = signInSteps;
constexpr float kIntroLine = 21;
constexpr float kFailureLine = 18.2f;
constexpr float kStepPitch = 28;

// The brand panel.
constexpr Argb kBrandTop = 0xFF101F38;
constexpr Argb kBrandBottom = 0xFF1D3366;
constexpr Argb kBrandLabel = 0xFFA9B6F5;
constexpr Argb kBrandRule = 0x26FFFFFF;
constexpr Argb kBrandTagline = 0xFFC3CBDD;
constexpr std::string_view kTagline = brandTagline;
// One row per logical pixel of height, 448 in all.
constexpr float kBrandRows = kContentHeight;
constexpr float kRowHeight = 1.5f;  // rows overlap so no seam shows between them at any scale

// The about box.
constexpr std::string_view kAboutPromise = aboutPromise;

// Measures the intro with the size, width and line height that paintSignIn draws it with; a change
// to one of the two calls has to be made in the other, or the parts below it shift.
float introHeight(Canvas& g, Painter& p) {
  const auto runs = plain(kIntro);
  return p.flow(g, runs, kRegular, colour::smallText, Align::left, Draw::no, 14, 0, 0, signInWidth, kIntroLine);
}
float failureHeight(Canvas& g, Painter& p) {
  const auto runs = plain(kBrowserFailed);
  return p.flow(g, runs, kRegular, colour::failText, Align::left, Draw::no, 13, 0, 0, signInWidth, kFailureLine);
}
}  // namespace

SignInPlan planSignIn(Canvas& g, Painter& p, const Scene& sc) {
  const float intro = introHeight(g, p);
  // The 10 is the gap under the failure text, counted only when that text is shown, so the steps
  // move up when it is absent.
  const float failure = sc.browserFailed ? failureHeight(g, p) + 10 : 0;
  SignInPlan s;
  // The terms are the block's parts from top to bottom; the last two, 60 + 16, are the three step
  // rows (2 × 28 + 20 = 76). With a 42 high intro and no failure the sum is 244, so the title
  // starts at 102, the intro at 140, the button at 204 and the steps at 270.
  s.titleTop = (kContentHeight - (38 + intro + 22 + signInButtonHeight + 12 + failure + 10 + 60 + 16)) / 2;
  s.introTop = s.titleTop + 38;
  s.buttonTop = s.introTop + intro + 22;
  // 56 is signInButtonHeight plus the 12 under the button, the same two terms as in the sum above;
  // they have to change together.
  s.failureTop = s.buttonTop + 56;
  s.stepsTop = s.failureTop + failure + 10;
  return s;
}

void paintSignIn(Canvas& g, Painter& p, const Scene& sc) {
  paintBrandSide(g, p);
  const SignInPlan s = planSignIn(g, p, sc);
  // Without a font only the title is left out; the rest keeps its place because the plan does not
  // depend on it.
  if (const Font* f = p.serif(g, 24)) g.drawText(kTitle, *f, colour::ink, signInX, s.titleTop + (30 - f->height()) / 2);
  const auto intro = plain(kIntro);
  p.flow(g, intro, kRegular, colour::smallText, Align::left, Draw::yes, 14, signInX, s.introTop, signInWidth,
         kIntroLine);
  if (sc.browserFailed) {
    const auto failed = plain(kBrowserFailed);
    p.flow(g, failed, kRegular, colour::failText, Align::left, Draw::yes, 13, signInX, s.failureTop, signInWidth,
           kFailureLine);
  }
  for (int i = 0; i < 3; ++i) {
    const float y = s.stepsTop + float(i) * kStepPitch;
    g.fillEllipse(colour::indigoWash, signInX, y, 20, 20);
    textCentred(g, p, std::to_string(i + 1), kSemibold, 11, colour::indigo, signInX, y, 20, 20);
    textMid(g, p, kSteps[i], kRegular, 13, colour::smallText, signInX + 30, y, 20);
  }
}

// Expects t from 0 to 1: beyond that a channel could leave 0..255 and spill into its neighbour.
// For example 16 and 29 at t = 0.5 give floor(22.5 + 0.5) = 23. The alpha of a and b is ignored.
Argb mix(Argb a, Argb b, float t) {
  const auto channel = [&](int shift) {
    const float ca = float((a >> shift) & 0xFF), cb = float((b >> shift) & 0xFF);
    return Argb(std::floor(ca + (cb - ca) * t + 0.5f)) << shift;
  };
  return 0xFF000000u | channel(16) | channel(8) | channel(0);
}

void paintBrandSide(Canvas& g, Painter& p) {
  for (int i = 0; i < int(kBrandRows); ++i) {
    g.fillRect(mix(kBrandTop, kBrandBottom, float(i) / (kBrandRows - 1)), 0, float(i), brandWidth, kRowHeight);
  }
  const std::string endorsement(settings::endorsement());
  const auto endorse = plain(endorsement);
  const auto tagline = plain(kTagline);
  const float endorseH = p.flow(g, endorse, kBold, colour::white, Align::centred, Draw::no, 13, 22, 0, 186, 18);
  const float taglineH = p.flow(g, tagline, kRegular, kBrandTagline, Align::centred, Draw::no, 12, 22, 0, 186, 17);
  const float a = (kContentHeight - (176 + endorseH + taglineH)) / 2;

  if (auto seal = sealImage()) g.drawImageContain(seal.get(), 67, a, 96, 96, 1);
  p.centered(g, brandName, p.serif(g, 22), colour::white, 0, a + 106, brandWidth, 28);
  const Font* label = p.font(g, kSemibold, 11);
  constexpr std::string_view kSolutions = brandLabel;
  constexpr float kTrack = 2.4f;
  const float labelW = p.width(g, kSolutions, label) + kTrack * float(kSolutions.size() - 1);
  p.tracked(g, kSolutions, label, kBrandLabel, (brandWidth - labelW) / 2, a + 134, 15, kTrack);
  g.fillRect(kBrandRule, 22, a + 163, 186, 1);
  p.flow(g, endorse, kBold, colour::white, Align::centred, Draw::yes, 13, 22, a + 176, 186, 18);
  p.flow(g, tagline, kRegular, kBrandTagline, Align::centred, Draw::yes, 12, 22, a + 176 + endorseH, 186, 17);
}

std::string aboutConnected(std::string_view host) { return "Connected to " + std::string(host); }

float aboutHeight(bool withAddress) { return withAddress ? 330 : 246; }

void paintAbout(Canvas& g, Painter& p, const Image* seal, std::string_view version, std::string_view host,
                float height) {
  g.fillRect(colour::white, 0, 0, aboutWidth, height);
  if (seal) g.drawImageContain(seal, 158, 24, 64, 64, 1);
  p.centered(g, brandName, p.serif(g, 18), colour::ink, 0, 94, aboutWidth, 24);
  textCentred(g, p, versionText(version), kRegular, 13, colour::smallText, 0, 118, aboutWidth,
              18);
  if (!host.empty()) {
    textCentred(g, p, aboutConnected(host), kRegular, 12, colour::smallText, 24, 184, 332, 16);
    const auto promise = plain(kAboutPromise);
    p.flow(g, promise, kRegular, colour::smallText, Align::centred, Draw::yes, 12, 24, 204, 332, 16);
  }
  g.fillRect(colour::divider, 0, height - 52, aboutWidth, 1);
}

LinkPlace aboutLink(Canvas& g, Painter& p) {
  const float w = 4 + textWidth(g, p, settings::supportAddress(), kRegular, 13);
  return {(aboutWidth - w) / 2, w};
}

}  // namespace paint
