/*
 * Paints one scene over the whole pane: the white ground, the banner, the content of the current
 * mode, then the footer. In guide mode a card on the left and a column of text blocks are stacked
 * by a running y, to which each block adds its height and a gap. The blocks above the walkthrough
 * take a Draw flag, so the same code paints them or just measures them, and the places computed
 * for the sign-out box and the walkthrough's buttons match what is painted. Nothing is kept
 * between calls: the words, states and pictures come from the scene, and the painter supplies
 * fonts and text flow.
 */
#include "paint/paint_scene.hpp"

#include <algorithm>
#include <cctype>

#include "paint/footer.hpp"
#include "paint/paint_util.hpp"
#include "paint/palette.hpp"
#include "paint/signin.hpp"
#include "station/screen/state.hpp"

namespace paint {

namespace code = station::code;

namespace {
constexpr float kContentTop = 62;
constexpr float kDangerTop = 94;  // the content top under the danger band
constexpr float kMessageX = paneMargin;
constexpr float kMessageWidth = paneWidth - 2 * paneMargin;
constexpr float kGap = 10;         // between the blocks of the guide column
constexpr float kSignOutGap = 12;

// The phone card.
constexpr float kCardX = paneMargin;
// Several positions inside the card (31, 36, 37, 43) are written as pane coordinates, not as
// offsets from kCardX, so moving or widening the card means changing those numbers as well.
constexpr float kCardWidth = 176;
constexpr float kCardRadius = 10;
constexpr float kCardHeight = 270;
constexpr float kCardHeightLogo = 250;
constexpr float kCardHeightWalk = 317;
constexpr float kCardInset = 14;     // the top block under the card's top
constexpr float kPictureSide = 150;
constexpr float kPictureSideLogo = 140;
constexpr float kUnknownPhone = 84;  // the handset drawn for a phone the guide does not know
constexpr float kNotAnsweringOpacity = 0.55f;
constexpr float kNameLine = 17;
constexpr float kPillWidth = 152;    // the widest a pill may be on the card
constexpr float kPillX = 36;
// The pill's width of 152 less 10 pixels of padding on each side.
constexpr float kPillText = 132;     // the text column of a two-line pill
constexpr float kPillLine = 15;

// The banner.
constexpr float kBannerRight = paneWidth - bannerX;  // where the status ends; the line's limit when there is none
constexpr float kBannerSize = 14, kStatusSize = 12;
constexpr int kStatusWeight = 500;
constexpr std::string_view kEllipsis = "…";
// No glyph of the banner's font is narrow enough for more characters than this to fit in the
// pane, so only this much of a name (which the service may send of any length) is ever measured.
constexpr std::size_t kBannerNameChars = 256;

// The step strip.
constexpr float kStripRoom = 36;     // the head starts this far below the strip's top
constexpr float kStripGap = 6;
constexpr float kStripSize = 11.5f;
constexpr const char* kStripLabels[] = {"Plugged in", "Debugging on", "Allowed", "Install", "Done"};

constexpr std::string_view kCableHint = cableHint;
constexpr std::string_view kNoSelfStart = noSelfStartLine;

const station::Guide& guideOf(const Scene& sc) { return station::guideOr(sc.view.Guide.get()); }

// Asks for the list of walkthrough pictures, not for the loaded picture, so the card takes its
// walkthrough shape even while walkPicture is null.
bool walking(const Scene& sc) { return !sc.walkPics.empty(); }

}  // namespace

// The fourth step says what is true of it: "Install" until a job is running it ("ready" waits
// for the dealer's press), "Installing" while one runs, "Installed" once it is done.
const char* stripLabel(const station::State& st, int i, bool done, bool current) {
  // i counts from 0, so 3 is the fourth step. With Strip at 4 and a job busy it reads
  // "Installing"; with Strip at 5 it counts as done and reads "Installed".
  if (i != 3) return kStripLabels[i];
  if (done) return "Installed";
  return current && st.Busy ? "Installing" : kStripLabels[i];
}

// A list in the state wins. The ready screen has a list of its own to show what is coming when the
// state carries none; other screens without steps get an empty list, and paintGuide then leaves
// the block out.
std::vector<std::string> stepsOf(const station::State& st) {
  if (!st.Steps.empty()) return st.Steps;
  if (st.Code == code::ready) return {"check", "setup", "final"};
  return {};
}

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  // toupper is undefined for negative values other than EOF, and a byte of a UTF-8 character can
  // be negative in a plain char, hence the cast.
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Returns the height with the gap already included, and 0 for an empty body, so a screen without a
// body leaves no double gap. Callers must not add kGap again.
float bodyBlock(Canvas& g, Painter& p, const Scene& sc, float y, Draw draw) {
  const auto& copy = sc.view.Copy;
  if (copy.Body.empty()) return 0;
  const auto extra = copyPhrases(sc);
  const auto runs = emphasize(copy.Body, extra);
  return p.flow(g, runs, kRegular, colour::bodyText, Align::left, draw, 14, columnX, y, columnWidth, 21) + kGap;
}

}  // namespace

// Decides whether the notice gets the indigo box in upperColumn. An unknown phone's notice goes to
// paintSupported instead, and outside installing a notice that comes with a reference is held
// back. While installing, the cable hint takes precedence: with ExpectDrop and CableHint both set
// this is false, and the amber hint stands alone.
bool indigoNotice(const station::State& st, const station::GuideCopy& copy) {
  if (copy.Notice.empty() || st.Code == code::unknownPhone) return false;
  if (st.Code == code::installing) return st.ExpectDrop && !st.CableHint;
  return st.Reference.empty() && st.Code != code::logoStalled && st.Code != code::installFailed;
}

namespace {

// The blocks of the column that come before the walkthrough box, for painting and for placing the
// walkthrough's buttons alike. Returns the y after them.
float upperColumn(Canvas& g, Painter& p, const Scene& sc, float top, Draw draw) {
  const station::State& st = sc.view.State;
  const auto& copy = sc.view.Copy;
  float y = top + guideHead(g, p, sc, top, draw);
  y += bodyBlock(g, p, sc, y, draw);
  // The box stands directly under the body. signOutBoxTop works out the same place by itself, so a
  // block added above this point has to be added there too.
  if (footerFor(sc).inBox) {
    if (draw == Draw::yes) {
      y += paintSignOutBox(g, p, sc, y) + kSignOutGap;
    } else {
      // This height must equal what paintSignOutBox returns for the same scene; otherwise
      // everything measured below the box would differ from where it is painted.
      y += signOutBoxHeight(g, p, sc) + kSignOutGap;
    }
  }
  if (st.CableHint) {
    y += paintNotice(g, p, plain(kCableHint), Icon::warning, colour::amberText, colour::amberWash, columnX, y,
                     columnWidth, draw) +
         kGap;
  }
  if (st.Code == code::logoWriting) y += paintBar(g, p, st.Pct, columnX, y, columnWidth, draw) + kGap;
  if (st.Code == code::unknownPhone && !copy.Notice.empty()) {
    y += paintSupported(g, p, copy, columnX, y, columnWidth, draw) + kGap;
  } else if (indigoNotice(st, copy)) {
    const auto runs = emphasize(copy.Notice, copyPhrases(sc));
    y += paintNotice(g, p, runs, Icon::info, colour::indigo, colour::indigoWash, columnX, y, columnWidth, draw) +
         kGap;
  }
  return y;
}
}  // namespace

// The phrases to emphasize in the body and the notice. They are views of text held elsewhere,
// partly by the scene, so the list must not outlive the scene. An empty reference or button label
// is left out.
std::vector<std::string_view> copyPhrases(const Scene& sc) {
  std::vector<std::string_view> out;
  out.reserve(2 + std::size(namedControls));
  if (!sc.view.State.Reference.empty()) out.push_back(sc.view.State.Reference);
  if (!sc.view.Copy.Primary.empty()) out.push_back(sc.view.Copy.Primary);
  for (std::string_view name : namedControls) out.push_back(name);
  return out;
}

// Painting and both measuring functions take their start from here, so the 32 pixels by which the
// danger band lowers the content (62 to 94) reach all of them.
float contentTop(const Scene& sc) {
  return sc.view.State.Code == code::logoWriting ? kDangerTop : kContentTop;
}

// Picks the headline with the green tick. A sealed phone whose seal is unconfirmed does not count,
// so it gets the plain headline.
bool finished(const station::State& st) {
  return st.Code == code::done || st.Code == code::logoDone || (st.Code == code::sealed && !st.SealedUnconfirmed);
}

void paintScene(Canvas& g, Painter& p, const Scene& sc) {
  p.forgetSpinners();
  g.fillRect(colour::white, 0, 0, paneWidth, paneHeight);
  if (sc.mode != ScreenMode::signIn) paintBanner(g, p, sc);
  switch (sc.mode) {
    case ScreenMode::signIn:
      paintSignIn(g, p, sc);
      break;
    case ScreenMode::starting:
    case ScreenMode::message: {
      // The headline's returned height places the body, so a headline that wraps pushes the body
      // down and keeps the 10 pixels between them.
      const float h = p.headline(g, sc.headline, kMessageX, kContentTop, kMessageWidth);
      const auto runs = plain(sc.body);
      p.flow(g, runs, kRegular, colour::bodyText, Align::left, Draw::yes, 14, kMessageX, kContentTop + h + 10,
             kMessageWidth, 21);
      break;
    }
    case ScreenMode::guide: {
      const float top = contentTop(sc);
      if (sc.view.State.Code == code::logoWriting) paintDanger(g, p);
      paintCard(g, p, sc, top);
      paintGuide(g, p, sc, top);
      break;
    }
  }
  paintFooter(g, p, sc);
}

namespace {
// Used for the trailing separator and for the room kept for the link, so the two appear and vanish
// together.
bool signOutShown(const Scene& sc) { return sc.mode == ScreenMode::guide && !sc.account.empty(); }

std::string_view statusText(const Scene& sc) {
  return sc.view.Online ? std::string_view("Connected to Tamsel Vaze") : std::string_view("Reconnecting…");
}

// The separator belongs to the line, so it is measured with the name when bannerLine tests the
// fit, and the link can follow the text directly.
std::string lineWith(const Scene& sc, const std::string& account) {
  std::string s = station::BannerLeft(account, sc.dealerNumber, sc.person);
  if (signOutShown(sc)) s += " · ";
  return s;
}

// Byte offsets where a UTF-8 text may be cut short: before each of its first `limit` lead
// bytes after the first, and at its end when it has no more characters than that.
std::vector<std::size_t> cutPoints(std::string_view text, std::size_t limit) {
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i < text.size() && cuts.size() < limit; ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx; skipping them keeps a cut from splitting a
    // character. "Zoë" is 4 bytes long and gives the cuts 1, 2 and 4.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) cuts.push_back(i);
  }
  // The loop stops short of the text's size, so a last cut equal to the size means the whole text
  // is within the limit. With a limit of 2, "Zoë" gives 1 and 2 without its end. bannerLine relies
  // on this to tell the cases apart.
  if (cuts.size() < limit) cuts.push_back(text.size());
  return cuts;
}
}  // namespace

std::string bannerText(const Scene& sc) { return lineWith(sc, sc.account); }

std::string_view connectionText(const Scene& sc) { return statusText(sc); }

// The first name that applies wins: the guide's model name goes before the model in the state. For
// an unknown phone the pill's text serves as the name, which is why paintCard draws no pill then.
// An empty result makes paintCard skip the line.
std::string cardName(const Scene& sc) {
  const station::State& st = sc.view.State;
  if (st.Code == code::unknownPhone) return sc.view.Copy.Pill;
  if (sc.view.Model && !sc.view.Model->Name.empty()) return sc.view.Model->Name;
  if (!st.Model.empty()) return st.Model;
  if (st.Code == code::noPhone) return "No phone plugged in";
  return {};
}

// The order is the priority: a phone that does not answer, or is in logo mode, says so in place of
// its serial number. The walkthrough has no detail line.
std::string cardDetail(const Scene& sc) {
  const station::State& st = sc.view.State;
  if (walking(sc)) return {};
  if (st.NotAnswering) return "Not answering";
  if (st.InLogoMode) return "In logo mode (card in)";
  if (!st.Serial.empty()) return "Serial " + st.Serial;
  if (!sc.view.Model) return {};
  std::string detail = sc.view.Model->Carrier;
  // The dot goes in when both parts exist; a carrier or a model alone stands without it.
  if (!detail.empty() && !sc.view.Model->Model.empty()) detail += " · ";
  return detail + sc.view.Model->Model;
}

float signOutLinkWidth(Canvas& g, Painter& p) { return 4 + textWidth(g, p, signOutLabel, kSemibold, kBannerSize); }

std::string bannerLine(Canvas& g, Painter& p, const Scene& sc) {
  if (sc.account.empty()) return bannerText(sc);
  float room = kBannerRight - bannerX;
  if (sc.mode == ScreenMode::guide) {
    // The status and its dot are right-aligned in the same banner, so their width and gaps come
    // off the room. The weight and size here must match those paintBanner uses for the status, or
    // a long name could run into the dot.
    room -= textWidth(g, p, statusText(sc), kStatusWeight, kStatusSize) + bannerDotGap + bannerDotSide + bannerStatusGap;
  }
  if (signOutShown(sc)) room -= signOutLinkWidth(g, p);
  const auto fits = [&](const std::string& line) { return textWidth(g, p, line, kSemibold, kBannerSize) <= room; };
  std::vector<std::size_t> cuts = cutPoints(sc.account, kBannerNameChars);
  // The full name is tried first, without an ellipsis. If it is too wide its end is dropped from
  // the cuts, since a shortened name must lose at least one character. A name of one character
  // then leaves no cuts, and the search below ends at once with the ellipsis alone.
  if (cuts.back() == sc.account.size()) {
    if (std::string full = bannerText(sc); fits(full)) return full;
    cuts.pop_back();
  }
  const auto shortened = [&](std::size_t keep) {
    // Spaces before the cut are trimmed so that the ellipsis touches the last word. This copy is
    // what gets measured, so the test and the result are the same text.
    std::string name = sc.account.substr(0, keep);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return lineWith(sc, name + std::string(kEllipsis));
  };
  // The longest start of the name that fits with its "…", by bisection over the places a
  // character starts; with none, the "…" alone keeps the line's shape.
  std::size_t lo = 0, hi = cuts.size();  // cuts[0, lo) fit; cuts[hi, end) do not
  // With cuts 1 to 5 of which 1 to 3 fit: mid 2 fits and lo becomes 3, mid 4 fails, mid 3 fails,
  // and lo = hi = 3 selects cuts[2], which is 3. This rests on a longer start being no narrower
  // than a shorter one.
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (fits(shortened(cuts[mid]))) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return shortened(lo == 0 ? 0 : cuts[lo - 1]);
}

void paintBanner(Canvas& g, Painter& p, const Scene& sc) {
  g.fillRect(colour::indigo, 0, 0, paneWidth, bannerHeight);
  textMid(g, p, bannerLine(g, p, sc), kSemibold, kBannerSize, colour::white, bannerX, 0, bannerHeight);
  if (sc.mode != ScreenMode::guide) return;
  const bool online = sc.view.Online;
  const std::string_view status = statusText(sc);
  const float w = textWidth(g, p, status, kStatusWeight, kStatusSize);
  // The status is placed from its right edge, so its end stays put when the words change; the dot
  // is then set back from the text's start.
  const float x = kBannerRight - w;
  textMid(g, p, status, kStatusWeight, kStatusSize, colour::white, x, 0, bannerHeight);
  g.fillEllipse(online ? colour::onlineDot : colour::offlineDot, x - bannerDotGap - bannerDotSide, 16, bannerDotSide, bannerDotSide);
}

void paintDanger(Canvas& g, Painter& p) {
  g.fillRect(colour::danger, 0, bannerHeight, paneWidth, 36);
  icon(g, Icon::warning, colour::failText, 20, 50, 16, 2);
  textMid(g, p, dangerLine, kSemibold, 13, colour::failText, 44, bannerHeight, 36);
}

void paintCard(Canvas& g, Painter& p, const Scene& sc, float top) {
  const station::State& st = sc.view.State;
  const auto& copy = sc.view.Copy;
  const bool logoWriting = st.Code == code::logoWriting;
  const bool walk = walking(sc);
  const bool unknown = st.Code == code::unknownPhone;
  // The height is chosen before anything is laid out, because the card's ground has to be painted
  // under its contents. It does not follow the text, so extra lines on the card need a larger
  // constant.
  const float h = walk ? kCardHeightWalk : logoWriting ? kCardHeightLogo : kCardHeight;
  g.fillRoundRect(colour::card, kCardX, top, kCardWidth, h, kCardRadius);

  const float t = top + kCardInset;
  float y;
  if (walk) {
    g.fillRoundRect(colour::phoneFrame, 31, t, 162, 212, 8);
    if (sc.walkPicture) {
      g.drawImageContain(sc.walkPicture.get(), 37, t + 6, 150, 200, 1);
    } else {
      // The placeholder covers the same 150 × 200 as the picture, 6 pixels inside the frame, so
      // nothing moves when the picture arrives.
      g.fillRect(colour::placeholder, 37, t + 6, 150, 200);
    }
    const auto word = plain(guideOf(sc).PictureWord("screen"));
    // The caption starts 8 pixels under the frame, which is 212 high; its flowed height then moves
    // the name down if it wraps.
    y = t + 220 + p.flow(g, word, kRegular, colour::smallText, Align::centred, Draw::yes, 12, 36, t + 220, 152, 16) +
        2;
  } else {
    const float side = logoWriting ? kPictureSideLogo : kPictureSide;
    if (sc.picture) {
      g.drawImageContain(sc.picture.get(), kCardX + (kCardWidth - side) / 2, t, side, side,
                         st.NotAnswering ? kNotAnsweringOpacity : 1);
    } else if (unknown) {
      // A phone nobody has a picture of: a plain handset, not an empty frame that looks like a
      // picture that failed to load.
      icon(g, Icon::phone, colour::pending, 43 + (138 - kUnknownPhone) / 2, t + 1 + (158 - kUnknownPhone) / 2,
           kUnknownPhone, 1.6f);
    } else {
      // Dashes of 3 and gaps of 2 pixels, in pen widths.
      g.strokeRoundRect({colour::outline, 2, {1.5f, 1}}, 43, t + 1, 138, 158, 12);
      icon(g, Icon::plug, colour::pending, 43 + (138 - 40) / 2.0f, t + 1 + (158 - 40) / 2.0f, 40, 1.6f);
    }
    // Measured from the picture's side whichever of the three drawings was used, so the name stays
    // at the same height with or without a picture.
    y = t + side + 14;
  }

  // The name line.
  const std::string name = cardName(sc);
  const auto nameRuns = plain(name);
  if (!name.empty()) {
    y += p.flow(g, nameRuns, kSemibold, colour::ink, Align::centred, Draw::yes, 13, 32, y, 160, kNameLine);
  }

  // The detail line.
  const std::string detail = cardDetail(sc);
  if (!detail.empty()) {
    const auto runs = plain(detail);
    y += 2 + p.flow(g, runs, kRegular, colour::smallText, Align::centred, Draw::yes, 12, 32, y + 2, 160, 16);
  }

  // The pill: a capsule when it fits, else a two-line box.
  if (unknown || copy.Pill.empty()) return;
  y += walk ? 6 : 10;  // the walkthrough's taller frame leaves less room above a two-line pill
  const ToneColours tone = toneColours(copy.Tone);
  const Font* f = p.font(g, kSemibold, 12);
  const float tw = p.width(g, copy.Pill, f);
  // The 20 is 10 pixels of padding at each end. Text 100 wide makes a capsule of 120; text of 132
  // just fills the limit of 152, and anything wider goes to the box below.
  if (tw + 20 <= kPillWidth) {
    const float w = tw + 20;
    const float x = kCardX + (kCardWidth - w) / 2;
    g.fillRoundRect(tone.background, x, y, w, 22, 11);
    textMid(g, p, copy.Pill, kSemibold, 12, tone.text, x + 10, y, 22);
  } else {
    g.fillRoundRect(tone.background, kPillX, y, kPillWidth, 38, 10);
    const auto runs = plain(copy.Pill);
    // Balanced lines: a greedy break leaves one word alone on the second line ("Waiting for your
    // / OK"), which reads as a different, broken label.
    const float w = balancedWidth(g, p, runs, kSemibold, 12, kPillLine, kPillText);
    // A first pass measures the text so that the second can centre it. Two lines of 15 make 30 and
    // start 4 pixels down in the box of 38; a balanced width of 100 moves the column 16 pixels
    // right within the 132.
    const float th = p.flow(g, runs, kSemibold, tone.text, Align::centred, Draw::no, 12, 0, 0, w, kPillLine);
    p.flow(g, runs, kSemibold, tone.text, Align::centred, Draw::yes, 12, kPillX + 10 + (kPillText - w) / 2,
           y + (38 - th) / 2, w, kPillLine);
  }
}

// Returns the height used from top, closing gap included. Every step in y happens outside the
// drawing checks, because signOutBoxTop and upperColumn's measuring pass depend on getting the
// same height without painting.
float guideHead(Canvas& g, Painter& p, const Scene& sc, float top, Draw draw) {
  const station::State& st = sc.view.State;
  const auto& copy = sc.view.Copy;
  float y = top;
  if (st.Strip >= 1) {
    if (draw == Draw::yes) paintStrip(g, p, sc, y);
    y += kStripRoom;
  }
  const auto headRuns = plain(copy.Headline);
  if (finished(st)) {
    constexpr float kBadge = 34;
    const float x = columnX + kBadge + 10;
    const float w = columnWidth - kBadge - 10;
    // The height is needed before drawing, both to centre the headline on the badge and to find
    // the taller of the two.
    const float hh = p.flow(g, headRuns, kSemibold, colour::ink, Align::left, Draw::no, 21, x, y, w, 26.25f);
    if (draw == Draw::yes) {
      g.fillEllipse(colour::greenWash, columnX, y, kBadge, kBadge);
      icon(g, Icon::check, colour::check, columnX + 7, y + 7, 20, 2.6f);
      // One line of 26.25 is lowered by 3.875 to sit level with the badge of 34. Two lines are
      // taller than the badge, and the clamp keeps them from rising above the top.
      p.flow(g, headRuns, kSemibold, colour::ink, Align::left, Draw::yes, 21, x, y + std::max(0.0f, (kBadge - hh) / 2),
             w, 26.25f);
    }
    // One line gives 34 + 10 = 44, since the badge is taller; two lines give 52.5 + 10 = 62.5.
    return y - top + std::max(kBadge, hh) + kGap;
  }
  // The eyebrow and the step strip exclude each other, and a finished screen has returned by now,
  // so it shows no eyebrow either.
  if (!copy.Eyebrow.empty() && st.Strip == 0) {
    if (draw == Draw::yes) {
      const Argb c = copy.Tone == "red" ? colour::failText : colour::indigo;
      p.tracked(g, upper(copy.Eyebrow), p.font(g, kSemibold, 11), c, columnX, y, 15, 0.88f);
    }
    y += 25;
  }
  const float hh = p.flow(g, headRuns, kSemibold, colour::ink, Align::left, draw, 21, columnX, y, columnWidth, 26.25f);
  return y - top + hh + kGap;
}

void paintStrip(Canvas& g, Painter& p, const Scene& sc, float y) {
  const station::State& st = sc.view.State;
  float widths[5];
  bool done[5], current[5];
  float sum = 0;
  for (int i = 0; i < 5; ++i) {
    // Strip counts from 1 and names the current step, while 6 means that all five are done. At 3,
    // the first two are done and the third is current; at 6 no step is current.
    done[i] = st.Strip == 6 || i < st.Strip - 1;
    current[i] = i == st.Strip - 1;
    const char* label = stripLabel(st, i, done[i], current[i]);
    // Each label is measured in the weight it is drawn in, as semibold is wider than regular. The
    // 12 makes room for the tick of 11 pixels and one pixel after it.
    widths[i] = textWidth(g, p, label, current[i] ? kSemibold : kRegular, kStripSize) + 8 + (done[i] ? 12 : 0);
    sum += widths[i];
  }
  // What is left of the column after the four gaps is shared equally, so the bars fill its width:
  // 30 spare pixels add 6 to each. When the labels need more than the column, the clamp leaves
  // them their own widths. The share depends on all five, hence the second loop.
  const float spare = std::max(0.0f, (columnWidth - 4 * kStripGap - sum) / 5);
  float x = columnX;
  for (int i = 0; i < 5; ++i) {
    const float w = widths[i] + spare;
    const char* label = stripLabel(st, i, done[i], current[i]);
    Argb bar, text;
    int weight = kRegular;
    if (done[i]) {
      bar = colour::doneBar;
      text = colour::doneText;
    } else if (current[i]) {
      bar = st.StripFailed ? colour::failMark : colour::indigo;
      text = st.StripFailed ? colour::failText : colour::indigo;
      weight = kSemibold;
    } else {
      bar = colour::futureBar;
      text = colour::pending;
    }
    g.fillRoundRect(bar, x, y, w, 5, 2.5f);
    float tx = x;
    if (done[i]) {
      // The 1.5 centres the tick of 11 pixels on the label's line of 14.
      icon(g, Icon::check, text, x, y + 15 + 1.5f, 11, 2.6f);
      tx += 12;
    }
    textMid(g, p, label, weight, kStripSize, text, tx, y + 15, 14);
    x += w + kStripGap;
  }
}

float paintGuide(Canvas& g, Painter& p, const Scene& sc, float top) {
  const station::State& st = sc.view.State;
  const auto& copy = sc.view.Copy;
  const std::vector<std::string> steps = stepsOf(st);
  // Steps for the hand take the place of the job's steps; the two lists are not shown together.
  const bool stepsShow = !steps.empty() && copy.HandSteps.empty();
  float y;

  // A failed strip has an order of its own: the steps come before the body, so that the reader
  // sees where it stopped first. It bypasses upperColumn, and with it the cable hint, the progress
  // bar and the indigo notice.
  if (st.StripFailed) {
    y = top + guideHead(g, p, sc, top, Draw::yes);
    if (stepsShow) y += paintSteps(g, p, sc, steps, y) + kGap;
    y += bodyBlock(g, p, sc, y, Draw::yes);
    // This box is for a notice that comes with a report reference, the kind indigoNotice holds
    // back on screens other than installing.
    if (!copy.Notice.empty() && !st.Reference.empty()) {
      const auto runs = emphasize(copy.Notice, copyPhrases(sc));
      y += paintNotice(g, p, runs, Icon::envelope, colour::check, colour::card, columnX, y, columnWidth, Draw::yes) +
           kGap;
    }
  } else {
    y = upperColumn(g, p, sc, top, Draw::yes);
    if (walking(sc)) {
      paintWalk(g, p, sc, columnX, y);
      // The walkthrough box has a fixed height, so the blocks below it do not depend on what
      // paintWalk draws.
      y += walkBoxHeight + kGap;
    } else if (st.Code == code::noPhone && !copy.HandSteps.empty()) {
      y += 4;
      y += paintStripList(g, p, sc, columnX, y) + kGap;
    } else if (!copy.HandSteps.empty() && st.Code != code::unknownPhone) {
      y += paintHandSteps(g, p, sc, columnX, y, columnWidth) + kGap;
    }
    if (stepsShow) y += paintSteps(g, p, sc, steps, y) + kGap;
    if (st.Code == code::asking) y += paintPhoneQuestion(g, p, columnX, y) + kGap;
  }

  if (!copy.Small.empty()) y += p.small(g, copy.Small, columnX, y, columnWidth) + kGap;
  // The plan sets this when the copy offers a button whose job this window may not start. The
  // footer then has no primary button, and this line gives the reason. A person's finished phone
  // clears the flag, because "Sign out now" needs no job.
  if (footerFor(sc).noSelfStart) y += p.small(g, kNoSelfStart, columnX, y, columnWidth) + kGap;
  return y;
}

// Follows the first two blocks of upperColumn without painting. The answer is of use while the
// plan puts the button in the box; the function does not check that itself.
float signOutBoxTop(Canvas& g, Painter& p, const Scene& sc) {
  const float top = contentTop(sc);
  const float y = top + guideHead(g, p, sc, top, Draw::no);
  return y + bodyBlock(g, p, sc, y, Draw::no);
}

// Measures all the blocks above the walkthrough, so its buttons move down with a wrapped headline,
// a cable hint or a notice exactly as the painted box does.
float walkBoxTop(Canvas& g, Painter& p, const Scene& sc) {
  return upperColumn(g, p, sc, contentTop(sc), Draw::no);
}

}  // namespace paint
