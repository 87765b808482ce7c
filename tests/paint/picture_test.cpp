// One test picture with text, shapes and a picture, painted through the painter onto this
// system's canvas. Set STATION_PAINT_PICTURE to a file name to keep the PNG: the Linux and the
// Windows picture are meant to be laid side by side and match in line breaks, places and colours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/files.hpp"
#include "paint/canvas.hpp"
#include "paint/text.hpp"

namespace paint {
namespace {

constexpr Argb kIndigo = 0xFF4F5ECC;
constexpr Argb kCard = 0xFFF5F6F8;

std::string twoColourPNG() {
  auto b = newBitmap(200, 100);
  if (!b) return {};
  (*b)->fillRect(0xFFC0392B, 0, 0, 100, 100);
  (*b)->fillRect(0xFF1F8A55, 100, 0, 100, 100);
  (*b)->fillEllipse(0xFFFFFFFF, 80, 30, 40, 40);
  const auto file = std::filesystem::path(::testing::TempDir()) / "paint_picture_source.png";
  if ((*b)->savePNG(base::utf8Text(file))) return {};
  auto bytes = base::readFile(file);
  return bytes ? *bytes : std::string();
}

struct Laid {
  float headline, body, small, bodyWidthOfAWord;
};

Laid paintTestPicture(BitmapCanvas& g, Painter& p, const Image* picture) {
  g.fillRect(0xFFFFFFFF, 0, 0, 680, 500);

  // Banner.
  g.fillRect(kIndigo, 0, 0, 680, 40);
  if (const Font* f = p.font(g, kSemibold, 14)) {
    g.drawText("Dealer Mobile \xC2\xB7 #1234", *f, 0xFFFFFFFF, 20, (40 - f->height()) / 2);
  }
  if (const Font* f = p.font(g, 500, 12)) {
    const std::string_view online = "Connected to Tamsel Vaze";
    const float w = p.width(g, online, f);
    g.drawText(online, *f, 0xFFFFFFFF, 660 - w, (40 - f->height()) / 2);
    g.fillEllipse(0xFF9BE3B5, 660 - w - 14, 16, 8, 8);
  }

  // Phone card with the picture, a dashed outline and a spinner.
  g.fillRoundRect(kCard, 24, 62, 176, 270, 10);
  g.drawImageContain(picture, 37, 76, 150, 150, 1);
  g.drawImageContain(picture, 37, 200, 150, 40, 0.55F);
  g.strokeRoundRect(Pen{0xFFC9CCD4, 2, {3, 2}}, 43, 250, 138, 60, 12);
  g.strokeArc(Pen{0xFFE2E4E9, 2, {}}, {100, 268, 24, 24}, 0, 360);
  g.strokeArc(Pen{kIndigo, 2, {}}, {100, 268, 24, 24}, 45, 270);
  p.centered(g, "Kyocera DuraXV", p.font(g, kSemibold, 13), 0xFF0F1117, 24, 336, 176, 17);

  // Guide column.
  p.tracked(g, "STEP 2 OF 5", p.font(g, kSemibold, 11), 0xFFA1281C, 224, 62, 15, 0.88F);
  Laid laid{};
  laid.headline = p.headline(g, "Turn on USB debugging on the phone", 224, 87, 432);
  float y = 87 + laid.headline + 10;
  const auto runs = emphasize(
      "On the phone, open Settings, then About phone, and press Build number seven times. Go back, "
      "open Developer options and turn on USB debugging. When the phone asks, tick Always allow "
      "from this computer and press OK. If nothing happens, press Try again.",
      std::vector<std::string_view>{"Settings", "About phone"});
  laid.body = p.body(g, runs, 224, y, 432);
  y += laid.body + 10;

  // Notice box with a check mark and a warning triangle.
  g.fillRoundRect(0xFFFDF0D5, 224, y, 432, 40, 8);
  const Pen amber{0xFF7A4A00, 1.9F, {}};
  Path triangle;
  triangle.moveTo(245, y + 12).lineTo(254, y + 28).lineTo(236, y + 28).close();
  g.strokePath(amber, triangle);
  g.line(amber, 245, y + 17, 245, y + 22);
  p.flow(g, std::vector<Run>{{"The phone keeps disconnecting. Try a ", false}, {"different USB cable", true}, {".", false}},
         kRegular, 0xFF7A4A00, Align::left, Draw::yes, 13, 264, y + 11, 380, 18.2F);
  y += 50;

  g.fillEllipse(0xFF2F8A5E, 224, y, 18, 18);
  Path check;
  check.moveTo(228.5F, y + 9.5F).lineTo(231.5F, y + 12.5F).lineTo(237.5F, y + 5.5F);
  g.strokePath(Pen{0xFFFFFFFF, 2.2F, {}}, check);
  laid.small = p.small(g, "Your reference is R-7Q2K. Keep this window open until the phone restarts.", 252, y + 1, 404);

  if (const Font* serif = p.serif(g, 24)) g.drawText("Tamsel Vaze", *serif, kIndigo, 224, 440);
  g.fillRoundRect(kIndigo, 540, 452, 116, 32, 6);
  p.centered(g, "Try again", p.font(g, kSemibold, 14), 0xFFFFFFFF, 540, 452, 116, 32);
  laid.bodyWidthOfAWord = p.width(g, "debugging", p.font(g, kRegular, 14));
  return laid;
}

TEST(PictureTest, PaintsTheTestPicture) {
  auto started = startDrawing();
  ASSERT_TRUE(started);
  {
    auto source = imageFromPNG(twoColourPNG());
    ASSERT_TRUE(source) << source.error().text();
    auto b = newBitmap(680, 500);
    ASSERT_TRUE(b);
    // A painter is reused across paints; the second paint comes from the width cache.
    Painter p;
    const Laid first = paintTestPicture(**b, p, source->get());
    const Laid laid = paintTestPicture(**b, p, source->get());
    EXPECT_FLOAT_EQ(laid.body, first.body);
    std::printf("headline %.2f, body %.2f (%d lines), small %.2f, width of \"debugging\" at 14: %.3f\n",
                laid.headline, laid.body, static_cast<int>(laid.body / 21), laid.small, laid.bodyWidthOfAWord);

    // The figures to compare between systems: widths and heights of the fixed styles.
    for (const auto& [weight, size] : {std::pair{400, 12.0F}, {400, 13.0F}, {400, 14.0F}, {700, 14.0F},
                                       {600, 11.5F}, {600, 21.0F}}) {
      const Font* f = p.font(**b, weight, size);
      ASSERT_NE(f, nullptr);
      std::printf("weight %d size %.1f: height %.3f, space %.3f, \"Turn on USB debugging on the phone\" %.3f\n",
                  weight, size, f->height(), p.spaceWidth(**b, f),
                  p.width(**b, "Turn on USB debugging on the phone", f));
    }
    EXPECT_FLOAT_EQ(laid.headline, 2 * 26.25F);  // two lines in 432, in DejaVu Sans Bold
    EXPECT_GE(laid.body, 4 * 21.0F);
    EXPECT_LE(laid.body, 6 * 21.0F);
    EXPECT_FLOAT_EQ(laid.small, 32);  // two lines in 404
    EXPECT_EQ((*b)->pixel(5, 5), kIndigo);
    EXPECT_EQ((*b)->pixel(30, 320), kCard);
    EXPECT_EQ((*b)->pixel(60, 150), 0xFFC0392BU);  // the picture's red half, fitted 150 × 75
    EXPECT_EQ((*b)->pixel(60, 100), kCard);          // above it the card shows

    if (const char* out = std::getenv("STATION_PAINT_PICTURE"); out && *out) {
      const base::Error err = (*b)->savePNG(out);
      EXPECT_TRUE(err.ok()) << err.text();
    }
  }
  (*started)();
}

}  // namespace
}  // namespace paint
