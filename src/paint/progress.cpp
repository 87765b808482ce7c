// Progress in the guide column: the steps list, the install parts with their bars, and the logo
// write's bar.
#include <algorithm>
#include <cstdio>

#include "paint/paint_scene.hpp"
#include "paint/paint_util.hpp"
#include "paint/palette.hpp"
#include "station/screen/state.hpp"

namespace paint {

namespace code = station::code;

namespace {
constexpr float kPartMarker = 18;
constexpr float kPartIndent = 28;
constexpr float kPartLabel = 20;
constexpr float kPartGap = 9;       // between one part's end and the next part's top
constexpr float kPartBar = 6;
constexpr float kPartProgress = 30;  // a bar and the line under it
constexpr float kPartWaiting = 16;
constexpr std::string_view kProtectWaiting = protectWaiting;

const station::Guide& guideOf(const Scene& sc) { return station::guideOr(sc.view.Guide.get()); }

// Position of the first step equal to key, or -1 when key is empty or not in the list; partStates
// takes -1 as no step to mark.
int indexOf(std::span<const std::string> steps, const std::string& key) {
  if (key.empty()) return -1;
  const auto it = std::find(steps.begin(), steps.end(), key);
  return it == steps.end() ? -1 : int(it - steps.begin());
}
}  // namespace

// One state per step, in the order of steps. At most one step is marked failed or running; those
// before it count as done and those after it stay pending. For steps a, b, c with Step b and no
// failure the result is done, running, pending. When neither key is found, all stay pending.
std::vector<PartState> partStates(std::span<const std::string> steps, bool allDone, bool preview,
                                  const station::State& st) {
  std::vector<PartState> out(steps.size(), PartState::pending);
  if (allDone) {
    std::fill(out.begin(), out.end(), PartState::done);
    return out;
  }
  // Failed is looked up first and wins over Step, so a step that failed is not shown as still
  // running. In a preview Step is not looked at.
  int at = indexOf(steps, st.Failed);
  PartState mark = PartState::failed;
  if (at < 0 && !preview) {
    at = indexOf(steps, st.Step);
    mark = PartState::running;
  }
  if (at < 0) return out;
  for (int i = 0; i < at; ++i) out[i] = PartState::done;
  out[at] = mark;
  return out;
}

// Returns the height used without the gap after the last row, and 0 for an empty list. Three logo
// rows take 3 × 28 − 8 = 76. Codes other than the logo ones and "ready" go to paintParts.
float paintSteps(Canvas& g, Painter& p, const Scene& sc, std::span<const std::string> steps, float y) {
  const station::State& st = sc.view.State;
  const bool logo = st.Code == code::logoWriting || st.Code == code::logoDone || st.Code == code::logoStalled;
  // Nothing runs on "ready": its list is a preview of the install, not progress.
  const bool preview = st.Code == code::ready;
  if (!logo && !preview) return paintParts(g, p, sc, steps, y);

  const float marker = logo ? 12 : 10;
  const float row = logo ? 20 : 18;
  const float gap = logo ? 8 : 7;
  const auto states = partStates(steps, finished(st), preview, st);
  const station::Guide& guide = guideOf(sc);
  float top = y;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const float mx = columnX, my = top + (row - marker) / 2;
    const float cx = mx + marker / 2, cy = my + marker / 2;
    int weight = kRegular;
    Argb text = colour::bodyText;
    switch (states[i]) {
      case PartState::done:
        // The check is 16 wide whatever the marker size, so it is placed from the marker's centre;
        // it reaches past a 12 wide marker by 2 on each side.
        icon(g, Icon::check, colour::check, cx - 8, cy - 8, 16, 2.4f);
        break;
      case PartState::running:
        spinner(g, mx, my, marker, 2, sc.spin);
        p.noteSpinner(mx, my, marker);
        weight = kSemibold;
        text = colour::ink;
        break;
      case PartState::failed:
        icon(g, Icon::cross, colour::failMark, mx, my, marker, 2.4f);
        weight = kSemibold;
        text = colour::failText;
        break;
      case PartState::pending:
        // Pulled in by half the 1.5 stroke, so the ring's outer edge stays inside the marker box.
        g.strokeEllipse({colour::outline, 1.5f, {}}, mx + 0.75f, my + 0.75f, marker - 1.5f, marker - 1.5f);
        text = preview ? colour::bodyText : colour::pending;
        break;
    }
    const std::string label = logo ? guide.LogoPartName(steps[i]) : guide.StepName(steps[i]);
    textMid(g, p, label, weight, 13, text, mx + marker + 8, top, row);
    top += row + gap;
  }
  return steps.empty() ? 0 : top - gap - y;
}

// Row heights vary: h starts at the label's 20 and grows by what paintPartProgress reports, but
// only while installing. A running part then takes 20 + 30 and a gap of 9, so the next one begins
// 59 lower; outside installing the rows are 29 apart.
float paintParts(Canvas& g, Painter& p, const Scene& sc, std::span<const std::string> steps, float y) {
  const station::State& st = sc.view.State;
  const auto states = partStates(steps, finished(st), false, st);
  const station::Guide& guide = guideOf(sc);
  const bool progress = st.Code == code::installing;
  float top = y;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) {
      // A 1 high rule in the middle of the 9 high gap above this part: it covers top − 5 to top −
      // 4, with 4 free on each side.
      g.fillRect(colour::partSeparator, columnX, top - kPartGap / 2 - 0.5f, columnWidth, 1);
    }
    const float mx = columnX, my = top + (kPartLabel - kPartMarker) / 2;
    int weight = kSemibold;
    Argb text = colour::ink;
    switch (states[i]) {
      case PartState::done:
        g.fillEllipse(colour::doneBar, mx, my, kPartMarker, kPartMarker);
        icon(g, Icon::check, colour::white, mx + 3, my + 3, 12, 3);
        break;
      case PartState::running:
        spinner(g, mx + 1, my + 1, 16, 2, sc.spin);
        p.noteSpinner(mx + 1, my + 1, 16);
        break;
      case PartState::failed:
        g.fillEllipse(colour::failMark, mx, my, kPartMarker, kPartMarker);
        icon(g, Icon::cross, colour::white, mx + 3.5f, my + 3.5f, 11, 3);
        text = colour::failText;
        break;
      case PartState::pending:
        g.strokeEllipse({colour::partRing, 2, {}}, mx + 2, my + 2, 14, 14);
        weight = 500;
        text = colour::pending;
        break;
    }
    textMid(g, p, guide.StepName(steps[i]), weight, 14, text, mx + kPartIndent, top, kPartLabel);
    float h = kPartLabel;
    if (progress) {
      h += paintPartProgress(g, p, sc, steps[i], states[i], mx + kPartIndent, top + kPartLabel,
                             columnWidth - kPartIndent);
    }
    top += h + kPartGap;
  }
  return steps.empty() ? 0 : top - kPartGap - y;
}

// Draws what belongs under one part's label and returns the height it takes, 0 when nothing is
// drawn. paintParts moves the next part down by this amount, so each case has to return the space
// it fills.
float paintPartProgress(Canvas& g, Painter& p, const Scene& sc, const std::string& step, PartState state, float x,
                        float y, float width) {
  const station::State& st = sc.view.State;
  switch (state) {
    case PartState::done:
      g.fillRoundRect(colour::partSeparator, x, y + 2, width, kPartBar, 3);
      g.fillRoundRect(colour::doneBar, x, y + 2, width, kPartBar, 3);
      p.small(g, "Done", x, y + 2 + kPartBar + 4, width);
      return kPartProgress;
    case PartState::running: {
      // Clamped so the bar cannot leave its track: on a 200 wide track 40 fills 80, and 130 fills
      // 200.
      const float pct = float(std::clamp(st.Pct, 0, 100));
      g.fillRoundRect(colour::partSeparator, x, y + 2, width, kPartBar, 3);
      if (pct > 0) g.fillRoundRect(colour::indigo, x, y + 2, width * pct / 100, kPartBar, 3);
      p.small(g, station::PartDetail(step, st.Piece, st.Pct, st.Stalled), x, y + 2 + kPartBar + 4, width);
      return kPartProgress;
    }
    case PartState::pending:
      if (step != "protect") return 0;
      p.small(g, kProtectWaiting, x, y, width);
      return kPartWaiting;
    case PartState::failed:
      return 0;
  }
  return 0;
}

float paintBar(Canvas& g, Painter& p, int pct, float x, float y, float width, Draw draw) {
  constexpr float kHeight = 16;
  // The height is the same with or without drawing, so a measuring pass agrees with the paint.
  if (draw == Draw::no) return kHeight;
  const int shown = std::clamp(pct, 0, 100);
  char label[8];
  std::snprintf(label, sizeof label, "%d%%", shown);
  // The label is measured first because the track gets what is left: with a width of 300 and a
  // label 30 wide the track is 260, and 50 % fills 130 of it.
  const float lw = textWidth(g, p, label, kSemibold, 12);
  textMid(g, p, label, kSemibold, 12, colour::bodyText, x + width - lw, y, kHeight);
  const float track = width - lw - 10;
  g.fillRoundRect(colour::track, x, y + 4, track, 8, 4);
  if (shown > 0) g.fillRoundRect(colour::indigo, x, y + 4, track * float(shown) / 100, 8, 4);
  return kHeight;
}

}  // namespace paint
