#pragma once
// Text measuring and flow: every headline, body, pill, button and step list of the window is
// laid out here, on top of the canvas.
//
// The Painter owns the fonts it makes and a cache of measured widths. It is made with the window
// (the preview renderer makes its own), used on that one thread only, and closed with it. Fonts
// are made on first use under a key of snapped size, weight and serif, so a change of DPI simply
// makes new fonts under new keys. A font that cannot be made is none: text in it is not drawn,
// measures 0, and layout goes on.
#include <compare>
#include <cstddef>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "paint/canvas.hpp"

namespace paint {

// Families the window is designed in; the canvas may stand in others where they are missing.
inline constexpr std::string_view kSansFamily = "Segoe UI";
inline constexpr std::string_view kSemiboldFamily = "Segoe UI Semibold";
inline constexpr std::string_view kSerifFamily = "Georgia";

// Weights as the painters name them.
inline constexpr int kRegular = 400;
inline constexpr int kSemibold = 600;
inline constexpr int kBold = 700;

struct FontKey {
  float size = 0;  // logical pixels after snapping
  int weight = kRegular;
  bool serif = false;
  auto operator<=>(const FontKey&) const = default;
};

// A stretch of text in one weight.
struct Run {
  std::string text;
  bool bold = false;
  bool operator==(const Run&) const = default;
};

// One space-free piece of a run, measured in its font.
struct Token {
  std::string text;
  bool bold = false;
  float w = 0;
};

// The phrases shown in bold wherever they occur: the labels a dealer must find on the phone or in
// the window.
inline constexpr std::string_view kAlwaysBold[] = {
    "Always allow from this computer", "Software information", "Developer options", "Build number",
    "USB debugging", "Media device", "Try again", "OK"};

// Splits text into plain and bold runs. The phrases tried at each position are the extra ones
// first, then kAlwaysBold, the first match winning; a phrase matches only as whole words (no
// ASCII letter or digit right before or after it), and takes one "." or "," right after it along
// into its bold run.
[[nodiscard]] std::vector<Run> emphasize(std::string_view text,
                                         std::span<const std::string_view> extra = {});

enum class Align { left, centred };
enum class Draw { no, yes };  // no: only measure the height a flow would take

class Painter {
 public:
  Painter() = default;
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;
  ~Painter() = default;

  // The sans font of a weight (400 regular, 600 semibold, 700 bold; below 600 is regular, 700
  // and above bold) at a size snapped to whole device pixels of g. Semibold falls back to bold
  // where the semibold family is missing. Null when no font can be made. The font stays valid
  // until close().
  [[nodiscard]] const Font* font(Canvas& g, int weight, float size);
  // The bold serif font, or the bold sans one where the serif family is missing.
  [[nodiscard]] const Font* serif(Canvas& g, float size);

  // Width of text in the font; 0 for no font. Widths are cached per font and text; the cache is
  // emptied whenever it would grow past kWidthCacheLimit entries.
  [[nodiscard]] float width(Canvas& g, std::string_view text, const Font* font);
  // The width one space adds between two words.
  [[nodiscard]] float spaceWidth(Canvas& g, const Font* font);

  // Draws text centred in the box (horizontally by its width, vertically by the font's height).
  void centered(Canvas& g, std::string_view text, const Font* font, Argb colour, float x, float y,
                float w, float h);
  // Draws text letter-spaced: each character (code point) placed at its natural offset plus
  // spacing per character before it, vertically centred in h.
  void tracked(Canvas& g, std::string_view text, const Font* font, Argb colour, float x, float y,
               float h, float spacing);

  // Breaks runs into lines at spaces, greedily, within maxWidth and, when asked, draws them from
  // (x, y), one line every lineHeight, each token centred vertically in its line. Bold runs use
  // the bold font unless the weight is already 600 or more. A bold run touching a plain run with
  // no space between them stays in one word; a word wider than the line stands alone and
  // overflows. Returns lines × lineHeight, also when not drawing.
  float flow(Canvas& g, std::span<const Run> runs, int weight, Argb colour, Align align, Draw draw,
             float size, float x, float y, float maxWidth, float lineHeight);

  // Fixed styles, left-aligned and drawn; each returns the height used.
  float headline(Canvas& g, std::string_view text, float x, float y, float maxWidth);
  float body(Canvas& g, std::span<const Run> runs, float x, float y, float maxWidth);
  float small(Canvas& g, std::string_view text, float x, float y, float maxWidth);

  // Drops every font and cached width. The painter can be used again afterwards.
  void close();

  [[nodiscard]] std::size_t cachedWidths() const { return widths_.size(); }

  static constexpr std::size_t kWidthCacheLimit = 4000;

  // Where the last paint drew a spinner, in logical pixels: the only part of the picture that
  // changes while one turns, so a turn need repaint no more. paintScene forgets them first.
  void noteSpinner(float x, float y, float size) { spinners_.push_back(RectF{x, y, size, size}); }
  [[nodiscard]] const std::vector<RectF>& spinners() const { return spinners_; }
  void forgetSpinners() { spinners_.clear(); }

 private:
  const Font* make(Canvas& g, const FontKey& key);

  std::map<FontKey, std::shared_ptr<const Font>> fonts_;
  std::unordered_map<std::string, float> widths_;
  std::vector<RectF> spinners_;
};

}  // namespace paint
