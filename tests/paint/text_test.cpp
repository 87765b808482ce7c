/*
 * Checks how text is split into plain and bold runs, given fonts, measured and laid out in lines.
 * The drawing tests use a canvas that records each drawn piece, counts measurements and can be
 * told that a font family is missing, so positions can be worked out by hand. A Painter keeps
 * fonts and widths between calls, so the tests that count them start with a new one and depend on
 * the order of their calls. The flow tests share a fixture that fixes size, origin and line
 * height, which leaves width, weight and alignment to vary.
 */
#include "paint/text.hpp"

#include <gtest/gtest.h>

#include "support/recording_canvas.hpp"

namespace paint {
namespace {

using testsupport::RecordingCanvas;

// The whole text becomes one regular run; cutting it into words is left to flow.
std::vector<paint::Run> plain(std::string_view s) { return {paint::Run{std::string(s), false}}; }

// A phrase counts only when no letter or digit touches it, so OKAY, BOOK and OK2 stay plain, while
// the bytes of a curly quote do not get in the way. One comma or full stop right after the phrase
// becomes bold with it; a second one, as in "OK..", starts a new plain run.
TEST(EmphasizeTest, MarksWholePhrasesWithTheirStop) {
  struct Case {
    std::string_view text;
    // Order decides here, not length: the extra "USB" wins over the longer built-in "USB
    // debugging".
    std::vector<std::string_view> extra;
    // Joined together, the runs give back the text byte for byte, spaces included. An empty text
    // gives no run at all, not one empty run.
    std::vector<paint::Run> want;
  };
  const Case cases[] = {
      {"Turn on USB debugging on the phone", {},
       {{"Turn on ", false}, {"USB debugging", true}, {" on the phone", false}}},
      {"Restart the phone (hold the red key), plug it back in, and press Try again.", {},
       {{"Restart the phone (hold the red key), plug it back in, and press ", false}, {"Try again.", true}}},
      {"Press OK, then wait", {}, {{"Press ", false}, {"OK,", true}, {" then wait", false}}},
      {"OKAY", {}, {{"OKAY", false}}},
      {"BOOK it", {}, {{"BOOK it", false}}},
      {"OK2", {}, {{"OK2", false}}},
      {"OK", {}, {{"OK", true}}},
      {"OK..", {}, {{"OK.", true}, {".", false}}},
      {"Tap \xE2\x80\x9COK\xE2\x80\x9D", {}, {{"Tap \xE2\x80\x9C", false}, {"OK", true}, {"\xE2\x80\x9D", false}}},
      {"Open Developer options, then Build number.", {},
       {{"Open ", false}, {"Developer options,", true}, {" then ", false}, {"Build number.", true}}},
      // Extra phrases are tried before the built-in ones; empty ones never match.
      {"USB debugging", {"", "USB"}, {{"USB", true}, {" debugging", false}}},
      {"Your reference is R-1234.", {"R-1234"}, {{"Your reference is ", false}, {"R-1234.", true}}},
      {"", {}, {}},
      {"nothing to see", {}, {{"nothing to see", false}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(emphasize(c.text, c.extra), c.want) << c.text;
  }
}

// Semibold is a family of its own, so weights 600 and 650 ask for it in the regular style. When it
// is missing, the plain family in bold takes its place; from 700 on, bold is used directly.
TEST(PainterFontTest, WeightsPickFamiliesAndStyles) {
  struct Case {
    int weight;
    bool semiboldMissing;
    std::string family;
    FontStyle style;
  };
  const Case cases[] = {
      {400, false, "Segoe UI", FontStyle::regular},  {500, false, "Segoe UI", FontStyle::regular},
      {600, false, "Segoe UI Semibold", FontStyle::regular}, {650, false, "Segoe UI Semibold", FontStyle::regular},
      {600, true, "Segoe UI", FontStyle::bold},      {700, false, "Segoe UI", FontStyle::bold},
      {900, false, "Segoe UI", FontStyle::bold},
  };
  for (const auto& c : cases) {
    // Each case gets a new canvas and Painter, so a font kept from an earlier case cannot answer
    // for this one.
    RecordingCanvas g;
    if (c.semiboldMissing) g.missing.insert("Segoe UI Semibold");
    Painter p;
    const auto* f = static_cast<const RecordingCanvas::FakeFont*>(p.font(g, c.weight, 14));
    ASSERT_NE(f, nullptr) << c.weight;
    EXPECT_EQ(f->family, c.family) << c.weight;
    EXPECT_EQ(f->style, c.style) << c.weight;
  }
}

TEST(PainterFontTest, SizesSnapToDevicePixelsAndFontsAreKept) {
  RecordingCanvas g;
  g.setup(TextQuality::high, 1.5F);
  Painter p;
  const auto* f = static_cast<const RecordingCanvas::FakeFont*>(p.font(g, 400, 13));
  ASSERT_NE(f, nullptr);
  // The font's logical size becomes 20 / 1.5, about 13.33, and not the 13 that was asked for.
  EXPECT_FLOAT_EQ(f->size * 1.5F, 20);  // 13 logical pixels would be 19.5 device pixels
  EXPECT_EQ(p.font(g, 400, 13), f);
  // 13.2 * 1.5 is 19.8, which also rounds to 20. Fonts are kept by snapped size, so nearby sizes
  // share one.
  EXPECT_EQ(p.font(g, 400, 13.2F), f);  // snaps to the same 20 device pixels
  // The count is read before the bold font is asked for, since that makes a second one.
  EXPECT_EQ(g.fontsMade.size(), 1U);
  EXPECT_NE(p.font(g, 700, 13), f);
}

TEST(PainterFontTest, SerifFallsBackToBoldSans) {
  RecordingCanvas g;
  Painter p;
  const auto* serif = static_cast<const RecordingCanvas::FakeFont*>(p.serif(g, 24));
  ASSERT_NE(serif, nullptr);
  EXPECT_EQ(serif->family, "Georgia");
  EXPECT_EQ(serif->style, FontStyle::bold);

  RecordingCanvas bare;
  bare.missing.insert("Georgia");
  Painter q;
  const Font* fallback = q.serif(bare, 24);
  // The fallback is the very font that font() hands out for weight 700, so it is made once and
  // shared by both ways of asking.
  EXPECT_EQ(fallback, q.font(bare, 700, 24));
  EXPECT_EQ(q.serif(bare, 24), fallback);
  EXPECT_EQ(bare.fontsMade.size(), 1U);  // Georgia is not looked for again
}

TEST(PainterFontTest, AFontThatCannotBeMadeDrawsNothingAndMeasuresZero) {
  RecordingCanvas g;
  // With every family gone, the fallbacks for semibold and serif fail as well.
  g.missing = {"Segoe UI", "Segoe UI Semibold", "Georgia"};
  Painter p;
  EXPECT_EQ(p.font(g, 400, 14), nullptr);
  EXPECT_EQ(p.serif(g, 14), nullptr);
  // A null font is a valid argument to the measuring and drawing calls, so callers need not check
  // what font() returned.
  EXPECT_EQ(p.width(g, "Hello", nullptr), 0);
  EXPECT_EQ(p.spaceWidth(g, nullptr), 0);
  p.centered(g, "Hello", nullptr, 0xFF000000, 0, 0, 100, 20);
  p.tracked(g, "Hello", nullptr, 0xFF000000, 0, 0, 20, 1);
  // Layout goes on: every word has width 0, so all of them share one line.
  EXPECT_FLOAT_EQ(p.headline(g, "Turn on USB debugging on the phone", 0, 0, 10), 26.25F);
  // The seven words and their gaps all counted as zero, so even a width of 10 gave a single
  // headline line of 26.25.
  EXPECT_TRUE(g.texts.empty());
  // Null fonts are caught before the canvas is asked to measure anything.
  EXPECT_EQ(g.measures, 0);

  // Nothing was cached: once the family is there, the font is made.
  g.missing.clear();
  EXPECT_NE(p.font(g, 400, 14), nullptr);
}

TEST(PainterWidthTest, CachesPerFontAndStaysBounded) {
  RecordingCanvas g;
  Painter p;
  const Font* f = p.font(g, 400, 10);
  const Font* b = p.font(g, 700, 10);
  // Four glyphs of 5 make 20. The second call must give the same answer without another
  // measurement.
  EXPECT_FLOAT_EQ(p.width(g, "abcd", f), 20);
  EXPECT_FLOAT_EQ(p.width(g, "abcd", f), 20);
  EXPECT_EQ(g.measures, 1);
  EXPECT_FLOAT_EQ(p.width(g, "abcd", b), 24);  // another font, another entry
  EXPECT_EQ(g.measures, 2);
  EXPECT_FLOAT_EQ(p.spaceWidth(g, f), 3);
  // The same font on a canvas of another scale is measured there, not taken from the cache.
  RecordingCanvas twice;
  twice.setup(TextQuality::standard, 2);
  // At scale 2, size 10 is 20 device pixels, already whole, so the same font is handed out. Only
  // the width must be kept apart by scale.
  ASSERT_EQ(p.font(twice, 400, 10), f);
  EXPECT_FLOAT_EQ(p.width(twice, "abcd", f), 20);
  EXPECT_EQ(twice.measures, 1);

  // Each number is a text not seen before, so every round adds one entry until the limit is
  // reached.
  for (int i = 0; p.cachedWidths() < Painter::kWidthCacheLimit; ++i) (void)p.width(g, std::to_string(i), f);
  EXPECT_EQ(p.cachedWidths(), Painter::kWidthCacheLimit);
  (void)p.width(g, "one more", f);
  // A new width that finds the cache full empties it completely and is then the only entry. Single
  // old entries are not picked out.
  EXPECT_EQ(p.cachedWidths(), 1U);
  EXPECT_FLOAT_EQ(p.width(g, "abcd", f), 20);  // measured again after the cache was emptied
}

TEST(PainterDrawTest, CentredAndTrackedPlaceEachPiece) {
  RecordingCanvas g;
  Painter p;
  const Font* f = p.font(g, 400, 10);  // glyphs 5 wide, line 12.5 high
  p.centered(g, "abcd", f, 0xFF112233, 10, 20, 100, 30);
  ASSERT_EQ(g.texts.size(), 1U);
  // Centred across: (100 - 20) / 2 = 40 is left on each side, so the text starts at 50. Downwards
  // it starts at 20 + 8.75 = 28.75.
  EXPECT_FLOAT_EQ(g.texts[0].x, 10 + (100 - 20) / 2.0F);
  EXPECT_FLOAT_EQ(g.texts[0].y, 20 + (30 - 12.5F) / 2);
  EXPECT_EQ(g.texts[0].colour, 0xFF112233U);

  g.texts.clear();
  // "Ü" is two bytes but one character: it gets one spacing and the next letter starts after its
  // measured width.
  p.tracked(g, "A\xC3\x9C" "B", f, 0xFF000000, 0, 0, 12.5F, 2);
  // The text is cut by UTF-8 characters, not bytes. The test canvas counts 5 pixels a byte, so "Ü"
  // measures 10 and the last letter starts at 7 + 10 + 2 = 19. The literal above is cut before B
  // because the hex escape would otherwise take B as one more digit.
  ASSERT_EQ(g.drawnTexts(), (std::vector<std::string>{"A", "\xC3\x9C", "B"}));
  EXPECT_FLOAT_EQ(g.texts[0].x, 0);
  EXPECT_FLOAT_EQ(g.texts[1].x, 5 + 2);
  EXPECT_FLOAT_EQ(g.texts[2].x, 15 + 4);
}

// A new fixture object is built for each test, so recorded texts and cached fonts do not carry
// over. With a line height of 20, the returned height tells the number of lines: 40 means two.
struct FlowFixture : ::testing::Test {
  RecordingCanvas g;
  Painter p;
  // Size 10: glyphs 5 wide (6 bold), space 3, font 12.5 high.
  float flow(std::span<const paint::Run> runs, float maxWidth, Align align = Align::left, Draw draw = Draw::yes,
             int weight = 400) {
    return p.flow(g, runs, weight, 0xFF000000, align, draw, 10, 100, 50, maxWidth, 20);
  }
};

TEST_F(FlowFixture, BreaksGreedilyWithHalfAPixelOfSlack) {
  const auto runs = plain("aaaa bbbb cccc");  // words 20 wide
  struct Case {
    float maxWidth;
    float height;
  };
  for (const Case c : {Case{43, 40}, Case{42.5F, 40}, Case{42.4F, 60}, Case{66, 20}, Case{1000, 20}}) {
    g.texts.clear();
    EXPECT_FLOAT_EQ(flow(runs, c.maxWidth), c.height) << c.maxWidth;
  }
  g.texts.clear();
  (void)flow(runs, 43);
  ASSERT_EQ(g.drawnTexts(), (std::vector<std::string>{"aaaa", "bbbb", "cccc"}));
  EXPECT_FLOAT_EQ(g.texts[0].x, 100);
  // The second word starts after the first word and one space: 100 + 20 + 3.
  EXPECT_FLOAT_EQ(g.texts[1].x, 123);
  EXPECT_FLOAT_EQ(g.texts[2].x, 100);
  EXPECT_FLOAT_EQ(g.texts[0].y, 50 + (20 - 12.5F) / 2);
  EXPECT_FLOAT_EQ(g.texts[2].y, 70 + (20 - 12.5F) / 2);
}

// The long word is 50 wide and is neither cut nor preceded by an empty line. "bb" and "cc", at 10,
// are also wider than 8 plus the slack, so three lines result.
TEST_F(FlowFixture, AWordWiderThanTheLineStandsAlone) {
  EXPECT_FLOAT_EQ(flow(plain("aaaaaaaaaa bb cc"), 8), 60);
  ASSERT_EQ(g.texts.size(), 3U);
  for (const auto& t : g.texts) EXPECT_FLOAT_EQ(t.x, 100) << t.text;
}

TEST_F(FlowFixture, SpacesInARowAddNoEmptyTokenAndNoWiderGap) {
  EXPECT_FLOAT_EQ(flow(plain("  aa   bb "), 1000), 20);
  ASSERT_EQ(g.drawnTexts(), (std::vector<std::string>{"aa", "bb"}));
  EXPECT_FLOAT_EQ(g.texts[1].x, 100 + 10 + 3);
}

// Line breaks are decided for whole words across runs. "press OK" alone would be 25 + 3 + 12 = 40
// and fit, but with the full stop it is 45, so "OK." moves down as one. There 17 + 3 + 20 = 40
// leaves just enough room for "Then".
TEST_F(FlowFixture, ABoldPhraseKeepsTheTextItTouches) {
  // "press" is 25 wide; "OK" (bold, 12) and "." (5) make one word of 17.
  const std::vector<paint::Run> runs{{"press ", false}, {"OK", true}, {". Then", false}};
  EXPECT_FLOAT_EQ(flow(runs, 40), 40);
  ASSERT_EQ(g.drawnTexts(), (std::vector<std::string>{"press", "OK", ".", "Then"}));
  EXPECT_FLOAT_EQ(g.texts[1].x, 100);  // "OK." moved down together
  EXPECT_FLOAT_EQ(g.texts[2].x, 112);
  EXPECT_EQ(g.texts[1].font->style, FontStyle::bold);
  EXPECT_EQ(g.texts[2].font->style, FontStyle::regular);
  EXPECT_FLOAT_EQ(g.texts[2].y, g.texts[1].y);
}

// In regular text a bold run gets the bold style, but weight 600 is already heavy enough, so both
// runs use the same font.
TEST_F(FlowFixture, SemiboldTextGetsNoHeavierForBoldRuns) {
  const std::vector<paint::Run> runs{{"a ", false}, {"b", true}};
  (void)flow(runs, 1000, Align::left, Draw::yes, 600);
  ASSERT_EQ(g.texts.size(), 2U);
  EXPECT_EQ(g.texts[0].font, g.texts[1].font);
  EXPECT_EQ(g.texts[1].font->family, "Segoe UI Semibold");
}

TEST_F(FlowFixture, CentresEachLineAndCanMeasureWithoutDrawing) {
  const auto runs = plain("aaaa bbbb cccc");
  EXPECT_FLOAT_EQ(flow(runs, 50, Align::centred, Draw::no), 40);
  EXPECT_TRUE(g.texts.empty());
  (void)flow(runs, 50, Align::centred);
  ASSERT_EQ(g.texts.size(), 3U);
  // Each line is centred by its own width: the first is 43 wide and starts at 103.5, the last is
  // 20 wide and starts at 115.
  EXPECT_FLOAT_EQ(g.texts[0].x, 100 + (50 - 43) / 2.0F);
  EXPECT_FLOAT_EQ(g.texts[2].x, 100 + (50 - 20) / 2.0F);
  // No runs, or only spaces, take no height, not even one empty line.
  EXPECT_FLOAT_EQ(flow({}, 50), 0);
  EXPECT_FLOAT_EQ(flow(plain("   "), 50), 0);
}

TEST(PainterStylesTest, FixedStylesUseTheirFontsColoursAndLines) {
  struct Case {
    const char* name;
    float height;
    Argb colour;
    float size;
    std::string family;
  };
  RecordingCanvas g;
  Painter p;
  const auto runs = emphasize("Turn on USB debugging");
  // A braced list is evaluated from left to right, so the texts are recorded in the order of the
  // table, which the index below relies on.
  const Case cases[] = {
      {"headline", p.headline(g, "Hello there", 0, 0, 500), 0xFF0F1117, 21, "Segoe UI Semibold"},
      {"body", p.body(g, runs, 0, 0, 500), 0xFF4A4F5E, 14, "Segoe UI"},
      {"small", p.small(g, "Fine print", 0, 0, 500), 0xFF5D6577, 12, "Segoe UI"},
  };
  // Each sample fits on one line, so these are the line heights of the three styles.
  const float heights[] = {26.25F, 21, 16};
  std::size_t at = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_FLOAT_EQ(cases[i].height, heights[i]) << cases[i].name;
    ASSERT_LT(at, g.texts.size());
    EXPECT_EQ(g.texts[at].colour, cases[i].colour) << cases[i].name;
    EXPECT_FLOAT_EQ(g.texts[at].font->size, cases[i].size) << cases[i].name;
    EXPECT_EQ(g.texts[at].font->family, cases[i].family) << cases[i].name;
    // Steps to the first word of the next style: the samples have two, four and two words, so they
    // start at 0, 2 and 6.
    at += i == 1 ? 4 : 2;  // body: "Turn", "on", "USB", "debugging"
  }
  EXPECT_EQ(g.texts[4].font->style, FontStyle::bold);  // "USB" of the body
}

}  // namespace
}  // namespace paint
