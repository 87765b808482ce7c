#include "paint/accessible.hpp"

#include <algorithm>
#include <cctype>
#include <span>

#include "base/build_settings.hpp"
#include "paint/footer.hpp"
#include "paint/paint_scene.hpp"
#include "paint/signin.hpp"
#include "station/screen/guide.hpp"
#include "station/screen/state.hpp"

namespace paint {

namespace code = station::code;

namespace {

// A list entry's state, said after its name: the painted ticks, spinners and crosses in words.
constexpr std::string_view kDone = "done";
constexpr std::string_view kNow = "now";
constexpr std::string_view kUnderWay = "under way";
constexpr std::string_view kStopped = "stopped here";
constexpr std::string_view kToCome = "not yet";

class Lines {
 public:
  void add(Said kind, std::string_view text) {
    std::string t = squeezed(text);
    if (!t.empty()) out_.lines.push_back(SaidLine{kind, std::move(t)});
  }
  void step(std::string_view label, std::string_view state, std::string_view detail = {}) {
    std::string t(label);
    if (!state.empty()) t += ": " + std::string(state);
    if (!detail.empty()) t += " — " + std::string(detail);
    add(Said::step, t);
  }
  Outline take() { return std::move(out_); }

 private:
  Outline out_;
};

const station::Guide& guideOf(const Scene& sc) { return station::guideOr(sc.view.Guide.get()); }

// The sentence case of a capitalised label ("SOLUTIONS" reads as a word, not as letters).
std::string spoken(std::string_view capitals) {
  std::string out(capitals);
  for (std::size_t i = 1; i < out.size(); ++i) out[i] = char(std::tolower(static_cast<unsigned char>(out[i])));
  return out;
}

void signIn(Lines& l, const Scene& sc) {
  l.add(Said::headline, signInTitle);
  l.add(Said::text, signInIntro);
  if (sc.browserFailed) l.add(Said::notice, signInBrowserFailed);
  int n = 0;
  for (std::string_view s : signInSteps) l.add(Said::step, std::to_string(++n) + ". " + std::string(s));
  l.add(Said::text, std::string(brandName) + " " + spoken(brandLabel));
  l.add(Said::text, settings::endorsement());
  l.add(Said::text, brandTagline);
}

void banner(Lines& l, const Scene& sc) {
  l.add(Said::banner, station::BannerLeft(sc.account, sc.dealerNumber, sc.person));
  if (sc.mode == ScreenMode::guide) l.add(Said::banner, connectionText(sc));
}

void strip(Lines& l, const station::State& st) {
  if (st.Strip < 1) return;
  for (int i = 0; i < 5; ++i) {
    const bool done = st.Strip == 6 || i < st.Strip - 1;
    const bool current = i == st.Strip - 1;
    const std::string label = "Step " + std::to_string(i + 1) + " of 5, " + stripLabel(st, i, done, current);
    l.step(label, done ? kDone : current ? (st.StripFailed ? kStopped : kNow) : kToCome);
  }
}

void head(Lines& l, const Scene& sc) {
  const station::State& st = sc.view.State;
  const auto& copy = sc.view.Copy;
  strip(l, st);
  if (!finished(st) && st.Strip == 0) l.add(Said::eyebrow, copy.Eyebrow);
  l.add(Said::headline, copy.Headline);
}

void steps(Lines& l, const Scene& sc, std::span<const std::string> keys) {
  const station::State& st = sc.view.State;
  const station::Guide& guide = guideOf(sc);
  const bool logo = st.Code == code::logoWriting || st.Code == code::logoDone || st.Code == code::logoStalled;
  const bool preview = st.Code == code::ready;
  const bool progress = st.Code == code::installing;
  const auto states = partStates(keys, finished(st), preview, st);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string label = logo ? guide.LogoPartName(keys[i]) : guide.StepName(keys[i]);
    switch (states[i]) {
      case PartState::done:
        l.step(label, kDone);
        break;
      case PartState::running:
        l.step(label, kUnderWay, progress ? station::PartDetail(keys[i], st.Piece, st.Pct, st.Stalled) : "");
        break;
      case PartState::failed:
        l.step(label, kStopped);
        break;
      case PartState::pending:
        // The preview on "ready" lists what an install will do: nothing of it is waiting yet.
        l.step(label, preview ? "" : kToCome, progress && keys[i] == "protect" ? protectWaiting : "");
        break;
    }
  }
}

void handSteps(Lines& l, const Scene& sc) {
  const station::State& st = sc.view.State;
  const auto& items = sc.view.Copy.HandSteps;
  const bool list = st.Code == code::noPhone;  // numbered with the strip's place marked
  const bool lettered = !list && st.Strip >= 1;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string mark = lettered ? std::string(1, char('a' + i % 26)) : std::to_string(i + 1);
    const bool current = list && int(i) + 1 == st.Strip;
    l.step(mark + ". " + items[i], current ? kNow : "");
  }
}

void walk(Lines& l, const Scene& sc) {
  const station::Guide& guide = guideOf(sc);
  l.add(Said::text, walkCounter(sc));
  switch (sc.walk.Phase) {
    case station::WalkPhase::pictures:
      if (sc.walk.Index >= 0 && std::size_t(sc.walk.Index) < sc.walkPics.size()) {
        l.add(Said::text, sc.walkPics[std::size_t(sc.walk.Index)].Say);
      }
      break;
    case station::WalkPhase::checking:
      l.add(Said::text, guide.PictureWord("checking"));
      break;
    case station::WalkPhase::stillOff:
      l.add(Said::notice, guide.PictureWord("still_off"));
      break;
  }
}

void column(Lines& l, const Scene& sc, const FooterPlan& plan) {
  const station::State& st = sc.view.State;
  const auto& copy = sc.view.Copy;
  const std::vector<std::string> keys = stepsOf(st);
  const bool stepsShow = !keys.empty() && copy.HandSteps.empty();
  head(l, sc);
  if (st.StripFailed) {
    if (stepsShow) steps(l, sc, keys);
    l.add(Said::text, copy.Body);
    if (!st.Reference.empty()) l.add(Said::notice, copy.Notice);
  } else {
    l.add(Said::text, copy.Body);
    if (plan.inBox) l.add(Said::notice, station::SignOutCountdown(sc.signOutIn));
    if (st.CableHint) l.add(Said::notice, cableHint);
    if (st.Code == code::logoWriting) l.add(Said::text, std::to_string(std::clamp(st.Pct, 0, 100)) + "%");
    if (st.Code == code::unknownPhone && !copy.Notice.empty()) {
      std::string joined = copy.Notice;
      for (const auto& s : copy.HandSteps) joined += " " + s;
      l.add(Said::notice, joined);
    } else if (indigoNotice(st, copy)) {
      l.add(Said::notice, copy.Notice);
    }
    if (!sc.walkPics.empty()) {
      walk(l, sc);
    } else if (!copy.HandSteps.empty() && st.Code != code::unknownPhone) {
      handSteps(l, sc);
    }
    if (stepsShow) steps(l, sc, keys);
    if (st.Code == code::asking) {
      std::string q = "On the phone's screen:";
      for (std::string_view s : phoneQuestionLines) q += " " + std::string(s);
      l.add(Said::text, q);
    }
  }
  l.add(Said::text, copy.Small);
  if (plan.noSelfStart) l.add(Said::text, noSelfStartLine);
}

void card(Lines& l, const Scene& sc) {
  const auto& copy = sc.view.Copy;
  if (!sc.walkPics.empty()) l.add(Said::card, guideOf(sc).PictureWord("screen"));
  l.add(Said::card, cardName(sc));
  l.add(Said::card, cardDetail(sc));
  if (sc.view.State.Code != code::unknownPhone) l.add(Said::card, copy.Pill);
}

}  // namespace

Outline aboutOutline(std::string_view version, std::string_view host) {
  Lines l;
  l.add(Said::headline, brandName);
  l.add(Said::text, versionText(version));
  if (!host.empty()) {
    l.add(Said::text, aboutConnected(host));
    l.add(Said::text, aboutPromise);
  }
  return l.take();
}

std::string squeezed(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

std::string Outline::headline() const {
  for (const SaidLine& s : lines) {
    if (s.kind == Said::headline) return s.text;
  }
  return {};
}

std::string Outline::announcement() const {
  std::string out;
  bool after = false;
  for (const SaidLine& s : lines) {
    if (s.kind == Said::headline) {
      out = s.text;
      after = true;
    } else if (after && s.kind == Said::text) {
      const char last = out.empty() ? '.' : out.back();
      out += (last == '.' || last == '?' || last == '!' ? " " : ". ") + s.text;
      break;
    }
  }
  return out;
}

std::string Outline::text() const {
  std::string out;
  for (const SaidLine& s : lines) out += s.text + "\n";
  return out;
}

Outline outlineOf(const Scene& sc, const FooterPlan& plan) {
  Lines l;
  switch (sc.mode) {
    case ScreenMode::signIn:
      signIn(l, sc);
      break;
    case ScreenMode::starting:
    case ScreenMode::message:
      banner(l, sc);
      l.add(Said::headline, sc.headline);
      l.add(Said::text, sc.body);
      break;
    case ScreenMode::guide:
      banner(l, sc);
      if (sc.view.State.Code == code::logoWriting) l.add(Said::notice, dangerLine);
      column(l, sc, plan);
      card(l, sc);
      break;
  }
  l.add(Said::footer, footerText(sc, plan.line));
  return l.take();
}

}  // namespace paint
