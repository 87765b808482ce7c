// The boxed blocks of the guide column: notices, the supported phones, the step lists, the
// picture walkthrough and the drawn copy of the phone's own question.
#include <algorithm>
#include <string>

#include "paint/footer.hpp"
#include "paint/paint_scene.hpp"
#include "paint/paint_util.hpp"
#include "paint/palette.hpp"
#include "station/screen/state.hpp"

namespace paint {

namespace {
// Line heights for the 13-size text below, 1.4 and 1.45 times its size. Measuring and drawing
// calls must pass the same one, or a box no longer fits its text.
constexpr float kNoticeLine = 18.2f;
constexpr float kHandLine = 18.85f;
constexpr float kDisc = 20;
constexpr float kDiscText = 30;  // from a disc's left to its text
constexpr float kStripRow = 27;

// The walkthrough box.
constexpr float kWalkInset = 16;
constexpr float kWalkBody = 42;      // the phase's content under the box's top
constexpr float kWalkButtons = 130;  // the buttons' top under the box's top
constexpr float kWalkButtonHeight = 32;
// layoutWalk places the buttons leftwards from this edge, so they end where the counter dots and
// the caption end.
constexpr float kWalkRight = columnX + columnWidth - kWalkInset;  // the next button's right edge

const station::Guide& guideOf(const Scene& sc) { return station::guideOr(sc.view.Guide.get()); }

// Replaces each occurrence of key. The search resumes after the inserted value, so a value that
// itself contains the key is not expanded again. The key must not be empty: an empty one matches
// everywhere and the loop would not end.
std::string fill(std::string text, std::string_view key, std::string_view value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}
}  // namespace

// The index counts from 0 and the words from 1: with index 0 of 3, a pattern "{n}/{total}" becomes
// "1/3". paintWalk upper-cases the result for the screen.
std::string walkCounter(const Scene& sc) {
  return fill(fill(guideOf(sc).PictureWord("counter"), "{n}", std::to_string(sc.walk.Index + 1)), "{total}",
              std::to_string(sc.walk.Total));
}

// Flows the text twice, first to measure and then to draw, because the background must go down
// before the words but needs their height. The height comes back in either mode, so a layout pass
// can ask for it with Draw::no.
float paintNotice(Canvas& g, Painter& p, std::span<const Run> runs, Icon mark, Argb markColour, Argb background,
                  float x, float y, float width, Draw draw) {
  // 40 on the left for the icon and 12 on the right. Both flows must use this width, or the lines
  // would break differently from the measured ones.
  const float textW = width - 52;
  const float th = p.flow(g, runs, kRegular, colour::boxText, Align::left, Draw::no, 13, 0, 0, textW, kNoticeLine);
  // 9 above and 9 below the text: a flow 36.4 high gives a box of 54.4.
  const float h = th + 18;
  if (draw == Draw::yes) {
    g.fillRoundRect(background, x, y, width, h, 8);
    icon(g, mark, markColour, x + 12, y + 10, 18, 1.9f);
    p.flow(g, runs, kRegular, colour::boxText, Align::left, Draw::yes, 13, x + 40, y + 9, textW, kNoticeLine);
  }
  return h;
}

// Two paragraphs in one box: the notice, then the hand steps run together with single spaces. As
// in paintNotice, both are measured first and the height is returned whether or not anything is
// drawn.
float paintSupported(Canvas& g, Painter& p, const station::GuideCopy& copy, float x, float y, float width,
                     Draw draw) {
  constexpr std::string_view kLead[] = {"Tamsel Vaze secures:"};
  const auto notice = emphasize(copy.Notice, kLead);
  std::string joined;
  for (const auto& s : copy.HandSteps) joined += (joined.empty() ? "" : " ") + s;
  const auto steps = plain(joined);
  const float inner = width - 24;
  const float nh = p.flow(g, notice, kRegular, colour::ink, Align::left, Draw::no, 13, 0, 0, inner, kNoticeLine);
  // The 2 is the gap between the paragraphs, counted only when there are steps. The drawing offset
  // further down adds the same 2, so change both together.
  const float sh =
      joined.empty() ? 0 : 2 + p.flow(g, steps, kRegular, colour::bodyText, Align::left, Draw::no, 12, 0, 0, inner, 16);
  const float h = nh + sh + 20;
  if (draw == Draw::no) return h;
  g.fillRoundRect(colour::indigoWash, x, y, width, h, 10);
  p.flow(g, notice, kRegular, colour::ink, Align::left, Draw::yes, 13, x + 12, y + 10, inner, kNoticeLine);
  if (!joined.empty()) {
    p.flow(g, steps, kRegular, colour::bodyText, Align::left, Draw::yes, 12, x + 12, y + 10 + nh + 2, inner, 16);
  }
  return h;
}

// Rows have a fixed pitch and do not wrap, so the height follows from the count alone.
float paintStripList(Canvas& g, Painter& p, const Scene& sc, float x, float y) {
  const auto& items = sc.view.Copy.HandSteps;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const float top = y + float(i) * kStripRow;
    const std::string number = std::to_string(i + 1);
    // Strip counts from 1: a value of 2 marks items[1]. A value that matches no row, such as 0,
    // leaves them all outlined.
    if (int(i) + 1 == sc.view.State.Strip) {
      g.fillEllipse(colour::indigo, x, top, kDisc, kDisc);
      textCentred(g, p, number, kRegular, 11, colour::white, x, top, kDisc, kDisc);
      textMid(g, p, items[i], kSemibold, 13, colour::ink, x + kDiscText, top, kDisc);
    } else {
      // The ring is inset by 2 inside the 20-wide disc slot, so number and text keep their places
      // when a row becomes the current one.
      g.strokeEllipse({colour::outline, 1, {}}, x + 2, top + 2, 16, 16);
      textCentred(g, p, number, kRegular, 11, colour::smallText, x, top, kDisc, kDisc);
      textMid(g, p, items[i], kRegular, 13, colour::smallText, x + kDiscText, top, kDisc);
    }
  }
  // The last row counts only its disc, not the full pitch: three items take 2 × 27 + 20 = 74.
  return items.empty() ? 0 : float(items.size() - 1) * kStripRow + kDisc;
}

// Draws as it measures, with no Draw::no mode. The returned height includes the 8.5 gap after the
// last step; an empty list gives 0.
float paintHandSteps(Canvas& g, Painter& p, const Scene& sc, float x, float y, float width) {
  const station::State& st = sc.view.State;
  const auto extra = copyPhrases(sc);
  const bool lettered = st.Strip >= 1;
  float top = y;
  const auto& items = sc.view.Copy.HandSteps;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // paintStripList numbers its rows, so while a strip step is current these take letters and the
    // two lists stay distinct. Letters wrap after z, so a 27th step is "a" again.
    const std::string mark = lettered ? std::string(1, char('a' + i % 26)) : std::to_string(i + 1);
    g.fillEllipse(colour::indigoWash, x, top, kDisc, kDisc);
    textCentred(g, p, mark, kSemibold, 11, colour::indigo, x, top, kDisc, kDisc);
    const auto runs = emphasize(items[i], extra);
    // The half difference of 0.575 centres the first line on the disc; further lines run on below
    // it.
    const float th = p.flow(g, runs, kRegular, colour::boxText, Align::left, Draw::yes, 13, x + kDiscText,
                            top + (kDisc - kHandLine) / 2, width - kDiscText, kHandLine);
    // A one-line step is 18.85 high, less than its disc, so the disc sets the pitch: 20 + 8.5 =
    // 28.5.
    top += std::max(kDisc, th) + 8.5f;
  }
  return top - y;
}

// Paints the box, the counter, the dots and the content of the current phase. The buttons are not
// drawn here; layoutWalk places them in the space left at the bottom.
void paintWalk(Canvas& g, Painter& p, const Scene& sc, float x, float y) {
  const station::Guide& guide = guideOf(sc);
  const station::Walk& walk = sc.walk;
  g.fillRoundRect(colour::white, x, y, columnWidth, walkBoxHeight, 10);
  g.strokeRoundRect({colour::track, 1, {}}, x + 0.5f, y + 0.5f, columnWidth - 1, walkBoxHeight - 1, 10);

  const int n = walk.Index + 1;
  std::string counter = walkCounter(sc);
  // The cast matters: toupper is undefined for negative values, which a plain char may hold for
  // bytes above 127.
  for (char& c : counter) c = char(std::toupper(static_cast<unsigned char>(c)));
  constexpr float kCounterTop = 14, kCounterHeight = 16;
  p.tracked(g, counter, p.font(g, kSemibold, 12), colour::indigo, x + kWalkInset, y + kCounterTop, kCounterHeight,
            0.6f);
  constexpr float kDot = 7, kDotPitch = 12;
  // Right-aligned from the row's full width: three dots take 2 × 12 + 7 = 31.
  const float dotsLeft = x + columnWidth - kWalkInset - (float(walk.Total - 1) * kDotPitch + kDot);
  for (int i = 0; i < walk.Total; ++i) {
    g.fillEllipse(i == walk.Index ? colour::indigo : colour::dotOff, dotsLeft + float(i) * kDotPitch,
                  y + kCounterTop + (kCounterHeight - kDot) / 2, kDot, kDot);
  }

  const float top = y + kWalkBody;
  const float left = x + kWalkInset;
  switch (walk.Phase) {
    case station::WalkPhase::pictures: {
      constexpr float kBadge = 24;
      g.fillEllipse(colour::indigoWash, left, top, kBadge, kBadge);
      textCentred(g, p, std::to_string(n), kSemibold, 12, colour::indigo, left, top, kBadge, kBadge);
      // The pictures can be fewer than the index implies, or none; then the numbered badge stands
      // without a caption.
      if (walk.Index >= 0 && std::size_t(walk.Index) < sc.walkPics.size()) {
        std::vector<std::string_view> phrases(std::begin(captionPhrases), std::end(captionPhrases));
        const auto runs = emphasize(sc.walkPics[std::size_t(walk.Index)].Say, phrases);
        p.flow(g, runs, kRegular, colour::boxText, Align::left, Draw::yes, 15, left + 36, top + (kBadge - 21.75f) / 2,
               columnWidth - 2 * kWalkInset - 36, 21.75f);
      }
      break;
    }
    case station::WalkPhase::checking:
      spinner(g, left, top, 20, 2.5f, sc.spin);
      // Must be given the same place and size as the spinner just drawn.
      p.noteSpinner(left, top, 20);
      textMid(g, p, guide.PictureWord("checking"), kSemibold, 15, colour::bodyText, left + 30, top, 20);
      break;
    case station::WalkPhase::stillOff: {
      const auto runs = emphasize(guide.PictureWord("still_off"), std::span<const std::string_view>(captionPhrases));
      paintNotice(g, p, runs, Icon::warning, colour::amberText, colour::amberWash, left, top,
                  columnWidth - 2 * kWalkInset, Draw::yes);
      break;
    }
  }
}

// Returns both controls in the order back, next. One without a label, or both outside the guide or
// without pictures, keeps only its id and default values.
std::vector<PlacedControl> layoutWalk(Canvas& g, Painter& p, const Scene& sc) {
  PlacedControl back{control::walkBack};
  PlacedControl next{control::walkNext};
  if (sc.mode != ScreenMode::guide || sc.walkPics.empty()) return {back, next};
  const auto [left, right] = sc.walk.Buttons(station::guideOr(sc.view.Guide.get()));
  // The box's top is measured from the scene, so the buttons move with whatever stands above the
  // box.
  const float y = walkBoxTop(g, p, sc) + kWalkButtons;
  float edge = kWalkRight;
  if (!right.empty()) {
    next = {control::walkNext, right, true, true, 0, y, buttonWidth(g, p, right, true), kWalkButtonHeight};
    next.x = kWalkRight - next.w;
    // Back ends 10 before next: if next is 100 wide, back ends 110 left of kWalkRight. Without a
    // next button, back takes the right edge itself.
    edge = next.x - 10;
  }
  if (!left.empty()) {
    back = {control::walkBack, left, true, true, 0, y, buttonWidth(g, p, left, false), kWalkButtonHeight};
    back.x = edge - back.w;
  }
  return {back, next};
}

// A card of fixed size: the height returned is constant and does not follow the text. The lines
// are picked by index, so the order of phoneQuestionLines matters; the last two are the answers,
// with the final one rightmost.
float paintPhoneQuestion(Canvas& g, Painter& p, float x, float y) {
  constexpr float kW = 250, kH = 128, kInset = 14, kLine = 16.8f;
  g.fillRoundRect(colour::placeholder, x + 0.5f, y + 0.5f, kW - 1, kH - 1, 10);
  g.strokeRoundRect({colour::dotOff, 1, {}}, x + 0.5f, y + 0.5f, kW - 1, kH - 1, 10);
  const float left = x + kInset;
  float top = y + 12;
  const auto& lines = phoneQuestionLines;
  textMid(g, p, lines[0], kSemibold, 13, colour::ink, left, top, kLine);
  top += kLine;
  // The phone prints its fingerprint lines smaller than the question; at 12 the first line
  // would reach the card's edge where the sans family is a wide one.
  textMid(g, p, lines[1], kRegular, 11, colour::bodyText, left, top, kLine);
  top += kLine;
  textMid(g, p, lines[2], kRegular, 11, colour::smallText, left, top, kLine);
  top += kLine + 6;
  g.fillRoundRect(colour::indigo, left, top + 2, 12, 12, 2);
  icon(g, Icon::check, colour::white, left + 1, top + 3, 10, 1.8f);
  textMid(g, p, lines[3], kRegular, 12, colour::ink, left + 20, top, kLine);
  // The answers hang from the bottom edge, at y + 97.2. The tick box row ends at y + 85.2, which
  // leaves 12 between them.
  const float bottom = y + kH - kInset - kLine;
  const float okW = textWidth(g, p, lines[5], kSemibold, 12);
  const float okX = x + kW - kInset - okW;
  textMid(g, p, lines[5], kSemibold, 12, colour::indigo, okX, bottom, kLine);
  const float cancelW = textWidth(g, p, lines[4], kSemibold, 12);
  textMid(g, p, lines[4], kSemibold, 12, colour::indigo, okX - 16 - cancelW, bottom, kLine);
  return kH;
}

}  // namespace paint
