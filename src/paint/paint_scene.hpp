#pragma once
// Scene painting: everything in the pane, drawn from a Scene and nothing else. The same code
// draws the window and the preview PNGs.
//
// Every function here is pure: it reads the scene and draws on the canvas, and never changes the
// scene, the view or the guide. Pieces that stack vertically return the height they used, so the
// guide column is laid out top to bottom by adding heights and fixed gaps; those that take a Draw
// argument can measure without drawing, which is how the window finds where the walkthrough
// buttons go before anything is painted. Window thread only (or the preview's thread).
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "paint/canvas.hpp"
#include "paint/icons.hpp"
#include "paint/scene.hpp"
#include "paint/text.hpp"

namespace paint {

// The guide column, right of the phone card.
inline constexpr float columnX = 224;
inline constexpr float columnWidth = paneWidth - paneMargin - columnX;

// The banner: its line and its status stand this far in from the pane's sides; the status's dot
// stands before the status, and the sign-out link ends at least the status gap before the dot.
inline constexpr float bannerX = 20;
inline constexpr float bannerStatusGap = 16;
inline constexpr float bannerDotSide = 8, bannerDotGap = 6;

void paintScene(Canvas& g, Painter& p, const Scene& sc);

// The top of the card and the guide column: under the banner, or under the danger band while the
// logo is being written.
[[nodiscard]] float contentTop(const Scene& sc);

void paintBanner(Canvas& g, Painter& p, const Scene& sc);
// Fixed lines of the guide screens, shared by their painters and the accessible outline.
inline constexpr std::string_view cableHint =
    "The phone keeps disconnecting. Try a different USB cable — some cables only charge.";
inline constexpr std::string_view noSelfStartLine = "Use the buttons in your Tamsel portal to start this.";
inline constexpr std::string_view dangerLine = "Do not unplug the cable or touch the phone until this says Done.";
inline constexpr std::string_view protectWaiting = "Waiting — the phone restarts once here; leave it plugged in";
// The walkthrough's "Picture n of total" line (before it is set in capitals).
[[nodiscard]] std::string walkCounter(const Scene& sc);
// The lines of the drawn copy of the phone's own question, top to bottom.
inline constexpr std::string_view phoneQuestionLines[] = {"Allow USB debugging?", "The computer's RSA key fingerprint is:",
                                                          "3F:A1:…", "Always allow from this computer", "CANCEL", "OK"};

// The banner's connection status at its right.
[[nodiscard]] std::string_view connectionText(const Scene& sc);
// The phone card's name line and the line under it; empty when the card shows none.
[[nodiscard]] std::string cardName(const Scene& sc);
[[nodiscard]] std::string cardDetail(const Scene& sc);
// The step strip's label at place i (0..4), as the strip paints it.
[[nodiscard]] const char* stripLabel(const station::State& st, int i, bool done, bool current);
// The steps list of the column: the job's steps, or a preview of the install on "ready".
[[nodiscard]] std::vector<std::string> stepsOf(const station::State& st);
// Whether the copy's notice shows as the indigo notice (not the supported-phones box).
[[nodiscard]] bool indigoNotice(const station::State& st, const station::GuideCopy& copy);

// The banner's sign-in line in full, with " · " after it when the sign-out link follows it (in
// guide mode, while someone is signed in).
[[nodiscard]] std::string bannerText(const Scene& sc);
// The line as painted: the account name (it comes from the service, of any length) shortened
// with "…" where the whole line would run into the connection status at the right, or push the
// sign-out link out of the pane. The prefix, the dealer number and the " · " stay whole.
[[nodiscard]] std::string bannerLine(Canvas& g, Painter& p, const Scene& sc);
// The banner's sign-out link: its label and width.
inline constexpr std::string_view signOutLabel = "Sign out";
[[nodiscard]] float signOutLinkWidth(Canvas& g, Painter& p);
void paintDanger(Canvas& g, Painter& p);
void paintCard(Canvas& g, Painter& p, const Scene& sc, float top);

// The strip, the eyebrow and the headline (or the green finished header). Returns its height.
float guideHead(Canvas& g, Painter& p, const Scene& sc, float top, Draw draw);
void paintStrip(Canvas& g, Painter& p, const Scene& sc, float y);
// Paints the guide column from top; returns the y where it ended.
float paintGuide(Canvas& g, Painter& p, const Scene& sc, float top);

// The screen counts as finished: a green header, every step done.
[[nodiscard]] bool finished(const station::State& st);

// Marks of one step in a progress list.
enum class PartState { pending = 0, done = 1, running = 2, failed = 3 };
// Per step: every step done when allDone; else up to the failed step done, it failed, the rest
// pending; else (not for the preview) up to the current step done, it running, the rest pending;
// else all pending.
[[nodiscard]] std::vector<PartState> partStates(std::span<const std::string> steps, bool allDone, bool preview,
                                                const station::State& st);
// The steps list: logo parts, or the preview of the install on "ready"; otherwise the install
// parts with their progress (paintParts). Returns its height.
float paintSteps(Canvas& g, Painter& p, const Scene& sc, std::span<const std::string> steps, float y);
float paintParts(Canvas& g, Painter& p, const Scene& sc, std::span<const std::string> steps, float y);
float paintPartProgress(Canvas& g, Painter& p, const Scene& sc, const std::string& step, PartState state,
                        float x, float y, float width);
// The logo write's progress bar; pct below 0 counts as 0.
float paintBar(Canvas& g, Painter& p, int pct, float x, float y, float width, Draw draw);

// A boxed notice with an icon; returns its height.
float paintNotice(Canvas& g, Painter& p, std::span<const Run> runs, Icon mark, Argb markColour,
                  Argb background, float x, float y, float width, Draw draw);
float paintSupported(Canvas& g, Painter& p, const station::GuideCopy& copy, float x, float y, float width,
                     Draw draw);
float paintStripList(Canvas& g, Painter& p, const Scene& sc, float x, float y);
float paintHandSteps(Canvas& g, Painter& p, const Scene& sc, float x, float y, float width);
float paintPhoneQuestion(Canvas& g, Painter& p, float x, float y);

// The picture walkthrough box (432 × 176) at (x, y).
inline constexpr float walkBoxHeight = 176;
void paintWalk(Canvas& g, Painter& p, const Scene& sc, float x, float y);
// The y of the walkthrough box: the same stacking as paintGuide, measured without drawing.
[[nodiscard]] float walkBoxTop(Canvas& g, Painter& p, const Scene& sc);
// The walkthrough's back (2005) and next (2006) buttons; hidden when no walkthrough shows or
// the walk's phase offers no label.
[[nodiscard]] std::vector<PlacedControl> layoutWalk(Canvas& g, Painter& p, const Scene& sc);

// Controls outside the window that the guide's copy tells the dealer to press: the portal's
// actions and the button of Windows' own prompt. Bold wherever a body, notice or hand step
// names them, like the screen's own button, so a name reads as a name and not as part of the
// sentence ("use Reopen a phone in your Tamsel portal").
inline constexpr std::string_view namedControls[] = {"Reopen a phone", "I released this phone", "Yes"};

// The phrases a screen's body, notice and hand steps show in bold besides the always-bold ones:
// the report reference, the label of the screen's own primary button, and namedControls. The
// views borrow from the scene.
[[nodiscard]] std::vector<std::string_view> copyPhrases(const Scene& sc);

// Bold phrases of walkthrough captions, besides the always-bold ones.
inline constexpr std::string_view captionPhrases[] = {"Tools & Settings", "Phone settings", "About phone",
                                                       "USB mode", "Settings", "7 times", "Menu", "Back",
                                                       "Set", "ON", "*"};

}  // namespace paint
