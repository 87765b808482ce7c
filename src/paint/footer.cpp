/*
 * Chooses and paints the footer's line, places the primary button and the banner's sign-out link,
 * and draws the faces of the pane's buttons and links. A footer plan picks the line and the
 * button; layoutFooter turns it into a position, and drawControl later paints the face from its
 * own origin, knowing only its width and height. Layout and painting meet through shared
 * measurements such as buttonWidth and signOutBoxHeight, so a size, weight or padding changed in
 * one place must change in its partner. Nothing is remembered between calls: each one measures
 * again from the scene.
 */
#include "paint/footer.hpp"

#include <algorithm>
#include <cmath>

#include "paint/icons.hpp"
#include "paint/paint_scene.hpp"
#include "paint/paint_util.hpp"
#include "paint/palette.hpp"
#include "paint/signin.hpp"
#include "station/screen/guide.hpp"

namespace paint {

namespace {
// The footer band under its divider.
constexpr float kBandTop = footerTop + 1;
// Text is centred in the band below the 1-pixel divider, not from footerTop.
constexpr float kBandHeight = paneHeight - kBandTop;
constexpr float kButtonHeight = 32;
constexpr float kFooterButtonY = 458;
constexpr float kFooterButtonRight = paneWidth - paneMargin;
constexpr float kButtonPadding = 36;  // both sides of a label together
constexpr float kButtonSlack = 2;     // keeps a measured label from touching the rounding edge
constexpr float kButtonRadius = 6;
constexpr std::uint8_t kDisabledAlpha = 128;

// The sign-out box.
constexpr Argb kBoxFill = 0xFFF7F8FB;
constexpr Argb kBoxBorder = 0xFFE4E6EE;
constexpr Argb kBoxText = 0xFF3A4256;
constexpr float kBoxInset = 14;      // text from the left, button from the right
constexpr float kBoxTextGap = 28;    // between the text column and the button
constexpr float kBoxLine = 18;
constexpr float kBoxPadding = 20;    // above and below together
constexpr std::string_view kSignOutNow = "Sign out now";
constexpr std::string_view kOfflineLine = "Reconnecting to Tamsel Vaze. The button works once connected.";

constexpr Argb kGoogleBorder = 0xFFE4E6EE;

// The banner's sign-out link.
constexpr float kLinkY = 8;
constexpr float kLinkHeight = 24;

// The width left for the countdown beside the button. The text itself starts 14 in from the box's
// left, so of the 28 taken off here 14 is that inset and 14 stays clear before the button.
// layoutFooter sizes the button from plan.primary, so the two agree while that label is
// kSignOutNow.
float countdownColumn(Canvas& g, Painter& p) {
  return columnWidth - kBoxTextGap - kBoxInset - buttonWidth(g, p, kSignOutNow, true);
}
}  // namespace

std::string versionText(std::string_view version) { return "Version " + std::string(version); }

// The words alone, without icon or colour, so that they can be had without painting.
// FooterLine::none gives an empty string.
std::string footerText(const Scene& sc, FooterLine line) {
  switch (line) {
    case FooterLine::none: return {};
    case FooterLine::cable: return "Leave the cable in until it says Done";
    case FooterLine::nextPhone: return "Next phone? Just plug it in.";
    case FooterLine::reference: return "We have told Tamsel Vaze · Ref " + sc.view.State.Reference;
    case FooterLine::version: return versionText(kVersion);
    case FooterLine::offline: return std::string(kOfflineLine);
    case FooterLine::countdown: return station::SignOutCountdown(sc.signOutIn);
  }
  // Reached only by a value outside the enum.
  return {};
}

// Paints the divider and the line at the left. The button is not drawn here; layoutFooter places
// it.
void paintFooter(Canvas& g, Painter& p, const Scene& sc) {
  g.fillRect(colour::divider, 0, footerTop, paneWidth, 1);
  const FooterPlan plan = footerFor(sc);
  const std::string text = footerText(sc, plan.line);
  switch (plan.line) {
    case FooterLine::none:
      break;
    case FooterLine::cable:
      icon(g, Icon::plug, colour::amberText, 24, 466.5f, 16, 1.75f);
      // The text starts 8 after the 16-wide icon that begins at 24.
      textMid(g, p, text, kSemibold, 13, colour::amberText, 48, kBandTop, kBandHeight);
      break;
    case FooterLine::nextPhone:
    case FooterLine::offline:
    case FooterLine::countdown:
      textMid(g, p, text, kRegular, 13, colour::bodyText, 24, kBandTop, kBandHeight);
      break;
    case FooterLine::reference:
      icon(g, Icon::check, colour::check, 24, 467.5f, 14, 2.4f);
      textMid(g, p, text, kRegular, 12, colour::bodyText, 44, kBandTop, kBandHeight);
      break;
    case FooterLine::version:
      textMid(g, p, text, kRegular, 12, colour::smallText, 24, kBandTop, kBandHeight);
      break;
  }
}

// Rounded up to a whole number: a label 60.3 wide gives 36 + 60.3 + 2 = 98.3, so 99. The bold flag
// must match the filled flag given to drawButton, which draws filled labels semibold, or the label
// is measured in the wrong weight.
float buttonWidth(Canvas& g, Painter& p, std::string_view label, bool bold) {
  return std::ceil(kButtonPadding + textWidth(g, p, label, bold ? kSemibold : kRegular, 13) + kButtonSlack);
}

// The order of the cases matters: the sign-out box wins over the centred sign-in button, and only
// then does an empty label mean no button. The enabled flag is carried over even when the button
// stays hidden.
PlacedControl layoutFooter(Canvas& g, Painter& p, const Scene& sc, const FooterPlan& plan) {
  PlacedControl c{control::primary, plan.primary, false, plan.enabled};
  if (plan.inBox) {
    c.w = buttonWidth(g, p, plan.primary, true);
    c.x = columnX + columnWidth - kBoxInset - c.w;
    // Centred in the height that paintSignOutBox draws: a box 56 high puts the 32-high button 12
    // below its top.
    c.y = signOutBoxTop(g, p, sc) + (signOutBoxHeight(g, p, sc) - kButtonHeight) / 2;
    c.h = kButtonHeight;
  } else if (plan.centered) {
    c.x = signInX;
    // The sign-in plan decides the height at which its button stands, so it is worked out again
    // here.
    c.y = planSignIn(g, p, sc).buttonTop;
    c.w = signInWidth;
    c.h = signInButtonHeight;
  } else if (plan.primary.empty()) {
    return c;
  } else {
    c.w = buttonWidth(g, p, plan.primary, true);
    c.x = kFooterButtonRight - c.w;
    c.y = kFooterButtonY;
    c.h = kButtonHeight;
  }
  c.show = true;
  return c;
}

// Shown only in the guide and only with an account. The link starts exactly where the banner's
// line ends, so the line must be measured in the weight and size it is painted in.
PlacedControl layoutSignOut(Canvas& g, Painter& p, const Scene& sc) {
  PlacedControl c{control::signOut, std::string(signOutLabel)};
  if (sc.mode != ScreenMode::guide || sc.account.empty()) return c;
  c.show = true;
  c.enabled = true;
  c.x = bannerX + textWidth(g, p, bannerLine(g, p, sc), kSemibold, 14);
  c.y = kLinkY;
  c.w = signOutLinkWidth(g, p);
  c.h = kLinkHeight;
  return c;
}

// Draws at the origin, so the caller must have moved the canvas to the button or made one of its
// size.
void drawButton(Canvas& g, Painter& p, std::string_view label, bool filled, bool disabled, bool focused,
                bool pressed, float w, float h) {
  // Covers the whole area first: the rounded corners leave bits of it bare, and the faded colours
  // of a disabled button need white under them to come out pale.
  g.fillRect(colour::white, 0, 0, w, h);
  const auto fade = [&](Argb c) { return disabled ? withAlpha(c, kDisabledAlpha) : c; };
  Argb fill, border, text;
  if (filled) {
    fill = border = pressed ? colour::indigoPressed : colour::indigo;
    text = colour::white;
  } else {
    fill = pressed ? colour::divider : colour::white;
    border = colour::outline;
    text = colour::ink;
  }
  // Half-pixel offsets put the 1-pixel border on whole device pixels at scale 1.
  g.fillRoundRect(fade(fill), 0.5f, 0.5f, w - 1, h - 1, kButtonRadius);
  g.strokeRoundRect({fade(border), 1, {}}, 0.5f, 0.5f, w - 1, h - 1, kButtonRadius);
  // The ring lies inside the border and takes the colour that shows on the fill: white on indigo,
  // indigo on white. A disabled button gets none.
  if (focused && !disabled) {
    g.strokeRoundRect({filled ? colour::white : colour::indigo, 1.5f, {}}, 3, 3, w - 6, h - 6, 4);
  }
  textCentred(g, p, label, filled ? kSemibold : kRegular, 13, fade(text), 0, 0, w, h);
}

// Like drawButton, but with its own radius and border, and with the mark and label centred as one
// group when the mark is wanted.
void drawGoogleButton(Canvas& g, Painter& p, std::string_view label, bool withMark, bool disabled, bool focused,
                      bool pressed, float w, float h) {
  constexpr float kMark = 18, kMarkLead = 28;
  g.fillRect(colour::white, 0, 0, w, h);
  const auto fade = [&](Argb c) { return disabled ? withAlpha(c, kDisabledAlpha) : c; };
  g.fillRoundRect(fade(pressed ? colour::divider : colour::white), 0.5f, 0.5f, w - 1, h - 1, 12);
  g.strokeRoundRect({fade(kGoogleBorder), 1, {}}, 0.5f, 0.5f, w - 1, h - 1, 12);
  if (focused && !disabled) g.strokeRoundRect({colour::indigo, 1.5f, {}}, 3, 3, w - 6, h - 6, 9);

  const Font* f = p.font(g, kSemibold, 15);
  const float lw = p.width(g, label, f);
  if (!withMark) {
    p.centered(g, label, f, fade(colour::ink), 0, 0, w, h);
    return;
  }
  // The lead of 28 is the 18-wide mark and a gap of 10. With a width of 320 and a label of 152 the
  // mark starts at 70 and the label at 98.
  const float left = (w - (kMarkLead + lw)) / 2;
  googleMark(g, left, (h - kMark) / 2, kMark);
  // The mark's four colours fade like the rest: half-transparent white over the white button.
  if (disabled) g.fillRect(withAlpha(colour::white, kDisabledAlpha), left, (h - kMark) / 2, kMark, kMark);
  if (f) g.drawText(label, *f, fade(colour::ink), left + kMarkLead, (h - f->height()) / 2);
}

// The label starts at 0 with no padding, because layoutSignOut sets the link directly after the
// banner's text. The indigo ground is painted here too, as the link fills its whole area.
void drawBannerLink(Canvas& g, Painter& p, std::string_view label, bool focused, bool pressed, float w,
                    float h) {
  g.fillRect(colour::indigo, 0, 0, w, h);
  const Argb ink = pressed ? colour::indigoWash : colour::white;
  const Font* f = p.font(g, kSemibold, 14);
  if (f) {
    g.drawText(label, *f, ink, 0, (h - f->height()) / 2);
    // The underline sits at the bottom of the centred line: with h 24 and a font height of 18 the
    // text spans 3 to 21 and the line is drawn at 21.
    g.fillRect(ink, 0, (f->height() + h) / 2, p.width(g, label, f), 1);
  }
  if (focused) g.strokeRoundRect({colour::white, 1.5f, {}}, 0.75f, 0.75f, w - 1.5f, h - 1.5f, 4);
}

void drawLink(Canvas& g, Painter& p, std::string_view label, bool focused, bool pressed, float w, float h) {
  g.fillRect(colour::white, 0, 0, w, h);
  // Starting 2 in keeps the label clear of the 1-wide focus ring.
  textMid(g, p, label, kRegular, 13, pressed ? colour::indigoPressed : colour::indigo, 2, 0, h);
  if (focused) g.strokeRoundRect({colour::indigo, 1, {}}, 0.5f, 0.5f, w - 1, h - 1, 4);
}

// Picks the face by id. A primary button takes the sign-in face only for that action; otherwise it
// falls through to drawButton with the remaining ids. The two link faces take no disabled state.
void drawControl(Canvas& g, Painter& p, int id, std::string_view label, PrimaryAction action, ControlState state,
                 float w, float h) {
  switch (id) {
    case control::signOut:
      drawBannerLink(g, p, label, state.focused, state.pressed, w, h);
      return;
    case control::support:
      drawLink(g, p, label, state.focused, state.pressed, w, h);
      return;
    case control::primary:
      if (action == PrimaryAction::signIn) {
        // The mark appears only with exactly this label; another wording on the sign-in button is
        // centred without it.
        drawGoogleButton(g, p, label, label == "Sign in with Google", state.disabled, state.focused, state.pressed,
                         w, h);
        return;
      }
      break;
    default:
      break;
  }
  // Agrees with layoutWalk, which measures the next button bold and the back button regular.
  const bool filled = id == control::primary || id == control::walkNext;
  drawButton(g, p, label, filled, state.disabled, state.focused, state.pressed, w, h);
}

// Finds by halving the narrowest width, down to half of maxWidth, at which the text is no taller
// than at full width, so its lines come out more even. Text of one line keeps maxWidth. Say
// maxWidth is 240 and the text still fits at 150 but no narrower: hi goes 180, 150, lo climbs to
// 148.125, and 150 is returned.
float balancedWidth(Canvas& g, Painter& p, std::span<const Run> runs, int weight, float size, float lineHeight,
                    float maxWidth) {
  const auto height = [&](float w) {
    return p.flow(g, runs, weight, 0, Align::left, Draw::no, size, 0, 0, w, lineHeight);
  };
  const float full = height(maxWidth);
  if (full <= lineHeight) return maxWidth;
  float lo = maxWidth / 2, hi = maxWidth;
  while (hi - lo > 2) {
    const float mid = (lo + hi) / 2;
    // hi moves only to a width that was measured to fit, which is why hi is returned and not the
    // midpoint or lo.
    if (height(mid) <= full) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hi;
}

// Repeats the flow that paintSignOutBox draws, since layoutFooter needs the height without
// painting. The countdown's wording can change its line count, so the height belongs to this scene
// only.
float signOutBoxHeight(Canvas& g, Painter& p, const Scene& sc) {
  const auto runs = plain(station::SignOutCountdown(sc.signOutIn));
  const float col = countdownColumn(g, p);
  const float w = balancedWidth(g, p, runs, kRegular, 13, kBoxLine, col);
  const float text = p.flow(g, runs, kRegular, kBoxText, Align::left, Draw::no, 13, 0, 0, w, kBoxLine);
  // The button sets the least height: one line of 18 gives 32 + 20 = 52, three lines of 54 give
  // 74.
  return std::max(text, kButtonHeight) + kBoxPadding;
}

// Paints the box and its text and returns the height used; the button over it comes from
// layoutFooter.
float paintSignOutBox(Canvas& g, Painter& p, const Scene& sc, float y) {
  const float h = signOutBoxHeight(g, p, sc);
  g.fillRoundRect(kBoxFill, columnX + 0.5f, y + 0.5f, columnWidth - 1, h - 1, 10);
  g.strokeRoundRect({kBoxBorder, 1, {}}, columnX + 0.5f, y + 0.5f, columnWidth - 1, h - 1, 10);
  const auto runs = plain(station::SignOutCountdown(sc.signOutIn));
  const float w = balancedWidth(g, p, runs, kRegular, 13, kBoxLine, countdownColumn(g, p));
  const float text = p.flow(g, runs, kRegular, kBoxText, Align::left, Draw::no, 13, 0, 0, w, kBoxLine);
  // Centres the text vertically: one line of 18 in a box of 52 starts 17 down. The width must be
  // the one it was measured with.
  p.flow(g, runs, kRegular, kBoxText, Align::left, Draw::yes, 13, columnX + kBoxInset, y + (h - text) / 2, w,
         kBoxLine);
  return h;
}

}  // namespace paint
