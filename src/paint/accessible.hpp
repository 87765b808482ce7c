#pragma once
// What the pane says, as words: the outline a screen reader is given of the painted screen.
//
// The pane is painted, so without this a screen reader would meet nothing but the window's title
// and its buttons. The outline is built from the same scene and footer plan the painters draw
// from, in reading order (banner, the guide column top to bottom, the phone card, the footer), and
// the window hosts only publish it: ATK objects on Linux, an MSAA object on Windows. The buttons
// are not in it; they are real controls that carry their own names.
//
// Pure functions of the scene, any thread.
#include <string>
#include <vector>

#include "paint/footer_plan.hpp"
#include "paint/scene.hpp"

namespace paint {

// What a line of the outline is, for the roles a host gives it.
enum class Said {
  banner = 0,     // who is signed in and whether the service is reachable
  eyebrow = 1,    // the small capitals line above the headline
  headline = 2,   // the screen's headline: what a change of screen announces
  text = 3,       // a paragraph: the body, the small print, the sign-in intro
  step = 4,       // one entry of a list (strip, steps, hand steps), its state in its words
  notice = 5,     // a boxed notice or warning
  card = 6,       // the phone card: the phone's name, its detail line and its status pill
  footer = 7,     // the footer band's line
};

struct SaidLine {
  Said kind = Said::text;
  std::string text;
  bool operator==(const SaidLine&) const = default;
};

struct Outline {
  std::vector<SaidLine> lines;

  // The headline's words; empty when the screen has none.
  [[nodiscard]] std::string headline() const;
  // What a change of screen says: the headline, then the first paragraph after it.
  [[nodiscard]] std::string announcement() const;
  // Every line, one per line of text.
  [[nodiscard]] std::string text() const;

  bool operator==(const Outline&) const = default;
};

// The outline of a scene whose footer plan is `plan` (footerFor(sc), with the window's own
// changes to it).
[[nodiscard]] Outline outlineOf(const Scene& sc, const FooterPlan& plan);

// The about box's painted words (its two buttons name themselves); host empty: no address lines.
[[nodiscard]] Outline aboutOutline(std::string_view version, std::string_view host);

// Text with the spaces at its ends removed and each run of white space inside made one space.
[[nodiscard]] std::string squeezed(std::string_view text);

}  // namespace paint
