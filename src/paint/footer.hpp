#pragma once
// The footer band, the placement of the primary and sign-out buttons, the program's four kinds
// of owner-drawn button, and the sign-out box of a person's own sign-in.
//
// Layouts answer in logical pixels of the pane; the window scales them to its DPI. Button
// drawings fill the whole item (w × h) on a canvas set to the item's scale. Window thread only
// (or the preview's thread). A missing font measures 0 and draws nothing; every button keeps its
// place.
#include <string>
#include <string_view>

#include "base/version.hpp"
#include "paint/canvas.hpp"
#include "paint/footer_plan.hpp"
#include "paint/scene.hpp"
#include "paint/text.hpp"

namespace paint {

// The program's version as the footer and the about box show it (the build's own).
inline constexpr std::string_view kVersion = base::kVersion;
// "Version 0.6.0": the version line of the footer and the about box.
[[nodiscard]] std::string versionText(std::string_view version);

void paintFooter(Canvas& g, Painter& p, const Scene& sc);
// The words of a footer line; empty for none.
[[nodiscard]] std::string footerText(const Scene& sc, FooterLine line);

// The primary button (2004) for this scene and its plan: in the sign-out box, centred on the
// sign-in screen, or at the right of the footer; hidden without a label.
[[nodiscard]] PlacedControl layoutFooter(Canvas& g, Painter& p, const Scene& sc, const FooterPlan& plan);
// The banner's "Sign out" link (2007), right after the banner text while someone is signed in.
[[nodiscard]] PlacedControl layoutSignOut(Canvas& g, Painter& p, const Scene& sc);

// 36 + the label's width in size 13 (semibold when bold) + 2, rounded up to a whole pixel.
[[nodiscard]] float buttonWidth(Canvas& g, Painter& p, std::string_view label, bool bold);

// Filled (indigo) or outlined button. Disabled draws at half opacity; a focused, enabled button
// gets a ring inside its edge.
void drawButton(Canvas& g, Painter& p, std::string_view label, bool filled, bool disabled, bool focused,
                bool pressed, float w, float h);
// The sign-in button: white with Google's "G" before the label when withMark.
void drawGoogleButton(Canvas& g, Painter& p, std::string_view label, bool withMark, bool disabled,
                      bool focused, bool pressed, float w, float h);
// The banner's underlined "Sign out".
void drawBannerLink(Canvas& g, Painter& p, std::string_view label, bool focused, bool pressed, float w,
                    float h);
// The about box's support link.
void drawLink(Canvas& g, Painter& p, std::string_view label, bool focused, bool pressed, float w, float h);

// One of the window's buttons (control::*, on the pane or in the about box) drawn into its own
// item of w × h as it looks for its ID: the filled primary button (the sign-in button while the
// primary action signs in) and Next, the outlined Back and OK, the banner's and the about box's
// links. What the window draws and what the preview shows.
struct ControlState {
  bool disabled = false;
  bool focused = false;
  bool pressed = false;
};
void drawControl(Canvas& g, Painter& p, int id, std::string_view label, PrimaryAction action, ControlState state,
                 float w, float h);

// The sign-out box in the guide column (a person's "done" with the countdown running).
[[nodiscard]] float signOutBoxHeight(Canvas& g, Painter& p, const Scene& sc);
[[nodiscard]] float signOutBoxTop(Canvas& g, Painter& p, const Scene& sc);
float paintSignOutBox(Canvas& g, Painter& p, const Scene& sc, float y);

// The narrowest width up to maxWidth at which the runs take no more lines than at maxWidth, found
// by bisection to within 2 pixels, so that a wrapped text's lines come out even. A text that fits
// on one line keeps maxWidth.
[[nodiscard]] float balancedWidth(Canvas& g, Painter& p, std::span<const Run> runs, int weight, float size,
                                  float lineHeight, float maxWidth);

}  // namespace paint
