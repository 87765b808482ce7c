// The drawing layer: the neutral geometry, and the canvas of this system (Cairo on Linux, GDI+
// under Windows) checked pixel by pixel through offscreen bitmaps.
#include "paint/canvas.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "base/files.hpp"
#include "support/recording_canvas.hpp"

namespace paint {
namespace {

namespace fs = std::filesystem;
using testsupport::FakeImage;
using testsupport::RecordingCanvas;

class DrawingEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto started = startDrawing();
    ASSERT_TRUE(started) << started.error().text();
    stop_ = *started;
  }
  void TearDown() override {
    if (stop_) stop_();
  }

 private:
  std::function<void()> stop_;
};
[[maybe_unused]] const auto* const kDrawing = ::testing::AddGlobalTestEnvironment(new DrawingEnvironment);

TEST(SnapToDeviceTest, RoundsToWholeDevicePixels) {
  struct Case {
    float v, scale, want;
  };
  const Case cases[] = {
      {10.3F, 1.5F, 10.0F},        {10.3F, 1, 10},   {10.5F, 1, 11},  {-10.5F, 1, -11},
      {13, 1.5F, 20 / 1.5F},       {7.25F, 2, 7.5F}, {10.3F, 0, 10.3F}, {10.3F, -1, 10.3F},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(snapToDevice(c.v, c.scale), c.want) << c.v << " at " << c.scale;
}

TEST(RoundRectTest, CornersShrinkToFitTheBox) {
  struct Case {
    RectF box;
    float radius;
    float diameter;  // of every corner arc; 0 for four straight sides
  };
  const Case cases[] = {
      {{0, 0, 100, 20}, 12, 20},  // a pill: end caps of radius 10
      {{5, 5, 100, 40}, 5, 10},
      {{0, 0, 10, 40}, 8, 10},
      {{0, 0, 24, 24}, 12, 24},
      {{0, 0, 100, 40}, 0, 0},
      {{0, 0, 100, 40}, -3, 0},
  };
  for (const auto& c : cases) {
    const Path p = roundRect(c.box.x, c.box.y, c.box.w, c.box.h, c.radius);
    const auto& s = p.segments();
    ASSERT_EQ(s.size(), 5U);
    EXPECT_EQ(s.back().op, Path::Op::close);
    if (c.diameter == 0) {
      EXPECT_EQ(s[0].op, Path::Op::move);
      for (int i = 1; i < 4; ++i) EXPECT_EQ(s[i].op, Path::Op::line);
      EXPECT_FLOAT_EQ(s[2].v[0], c.box.x + c.box.w);
      EXPECT_FLOAT_EQ(s[2].v[1], c.box.y + c.box.h);
      continue;
    }
    const float d = c.diameter;
    const float want[4][3] = {{c.box.x, c.box.y, 180},
                              {c.box.x + c.box.w - d, c.box.y, 270},
                              {c.box.x + c.box.w - d, c.box.y + c.box.h - d, 0},
                              {c.box.x, c.box.y + c.box.h - d, 90}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(s[i].op, Path::Op::arc);
      EXPECT_FLOAT_EQ(s[i].v[0], want[i][0]) << "corner " << i << " radius " << c.radius;
      EXPECT_FLOAT_EQ(s[i].v[1], want[i][1]) << "corner " << i << " radius " << c.radius;
      EXPECT_FLOAT_EQ(s[i].v[2], d);
      EXPECT_FLOAT_EQ(s[i].v[3], d);
      EXPECT_FLOAT_EQ(s[i].v[4], want[i][2]);
      EXPECT_FLOAT_EQ(s[i].v[5], 90);
    }
  }
}

TEST(DrawImageContainTest, FitsAndCentresWithoutDistorting) {
  struct Case {
    float w, h;
    RectF box;
    RectF want;
  };
  const Case cases[] = {
      {200, 100, {0, 0, 100, 100}, {0, 25, 100, 50}},
      {100, 200, {10, 10, 100, 100}, {35, 10, 50, 100}},
      {50, 50, {0, 0, 150, 200}, {0, 25, 150, 150}},
  };
  for (const auto& c : cases) {
    RecordingCanvas g;
    const FakeImage img(c.w, c.h);
    g.drawImageContain(&img, c.box.x, c.box.y, c.box.w, c.box.h, 0.55F);
    ASSERT_EQ(g.pictures.size(), 1U);
    const RectF d = g.pictures[0].dest;
    EXPECT_FLOAT_EQ(d.x, c.want.x);
    EXPECT_FLOAT_EQ(d.y, c.want.y);
    EXPECT_FLOAT_EQ(d.w, c.want.w);
    EXPECT_FLOAT_EQ(d.h, c.want.h);
    EXPECT_FLOAT_EQ(g.pictures[0].opacity, 0.55F);
  }
  RecordingCanvas g;
  const FakeImage empty(0, 10);
  g.drawImageContain(nullptr, 0, 0, 10, 10, 1);
  g.drawImageContain(&empty, 0, 0, 10, 10, 1);
  EXPECT_TRUE(g.pictures.empty());
}

// ---- the canvas of this system ----------------------------------------------------------------

std::unique_ptr<BitmapCanvas> bitmap(int w, int h) {
  auto b = newBitmap(w, h);
  EXPECT_TRUE(b) << b.error().text();
  return b ? std::move(*b) : nullptr;
}

std::uint32_t alpha(Argb c) { return c >> 24; }

fs::path scratch(const std::string& name) {
  const fs::path dir = fs::path(::testing::TempDir()) / "paint_canvas_test";
  fs::create_directories(dir);
  return dir / name;
}

// PNG bytes of a w × h picture filled with one colour.
std::string pngOf(int w, int h, Argb colour) {
  auto b = bitmap(w, h);
  if (!b) return {};
  b->fillRect(colour, 0, 0, static_cast<float>(w), static_cast<float>(h));
  const fs::path file = scratch("solid.png");
  EXPECT_TRUE(b->savePNG(base::utf8Text(file)).ok());
  auto bytes = base::readFile(file);
  return bytes ? *bytes : std::string();
}

TEST(BitmapCanvasTest, FillsTranslatesAndScales) {
  auto b = bitmap(100, 100);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->width(), 100);
  EXPECT_EQ(b->pixel(50, 50), 0U);  // transparent until drawn on
  b->fillRect(0xFF4F5ECC, 10, 10, 20, 20);
  EXPECT_EQ(b->pixel(15, 15), 0xFF4F5ECCU);
  EXPECT_EQ(b->pixel(35, 15), 0U);
  b->withTranslate(50, 50, [&] { b->fillRect(0xFF1F8A55, 0, 0, 10, 10); });
  b->fillRect(0xFFC0392B, 0, 90, 5, 5);  // after the translation is undone
  EXPECT_EQ(b->pixel(55, 55), 0xFF1F8A55U);
  EXPECT_EQ(b->pixel(2, 92), 0xFFC0392BU);
  EXPECT_EQ(b->pixel(-1, 5), 0U);
  EXPECT_EQ(b->pixel(100, 5), 0U);

  b->fillRect(0x80FF0000, 60, 10, 10, 10);
  const Argb half = b->pixel(65, 15);
  EXPECT_NEAR(alpha(half), 0x80, 1);
  EXPECT_NEAR((half >> 16) & 0xFF, 0xFF, 2);

  auto big = bitmap(100, 100);
  ASSERT_TRUE(big);
  big->setup(TextQuality::standard, 2);
  EXPECT_FLOAT_EQ(big->scale(), 2);
  big->fillRect(0xFF000000, 0, 0, 10, 10);
  EXPECT_EQ(big->pixel(18, 18), 0xFF000000U);
  EXPECT_EQ(big->pixel(22, 22), 0U);
}

TEST(BitmapCanvasTest, ShapesLandWhereTheyAreAsked) {
  auto b = bitmap(120, 60);
  ASSERT_TRUE(b);
  b->fillRoundRect(0xFF000000, 0, 0, 120, 20, 12);  // a pill: caps of radius 10
  EXPECT_LT(alpha(b->pixel(0, 0)), 0x20U);
  EXPECT_LT(alpha(b->pixel(119, 19)), 0x20U);
  EXPECT_EQ(alpha(b->pixel(10, 10)), 0xFFU);
  EXPECT_EQ(alpha(b->pixel(60, 0)), 0xFFU);
  EXPECT_GT(alpha(b->pixel(1, 10)), 0x80U);

  const Pen dashed{0xFF000000, 2, {3, 2}};  // dashes 6 long, gaps 4
  b->line(dashed, 0, 40, 100, 40);
  EXPECT_GT(alpha(b->pixel(3, 40)), 0xC0U);
  EXPECT_LT(alpha(b->pixel(8, 40)), 0x40U);
  EXPECT_GT(alpha(b->pixel(13, 40)), 0xC0U);

  b->fillEllipse(0xFF00FF00, 100, 40, 20, 20);
  EXPECT_EQ(b->pixel(110, 50), 0xFF00FF00U);
  EXPECT_LT(alpha(b->pixel(101, 41)), 0x20U);
}

TEST(BitmapCanvasTest, ArcsFollowTheEllipseClockwise) {
  auto b = bitmap(100, 100);
  ASSERT_TRUE(b);
  // A quarter of a circle of radius 40 around (50, 50), from 0 degrees (right) to 90 (bottom).
  b->strokeArc(Pen{0xFF000000, 4, {}}, {10, 10, 80, 80}, 0, 90);
  EXPECT_GT(alpha(b->pixel(78, 78)), 0x80U);  // 45 degrees: (50 + 28.3, 50 + 28.3)
  EXPECT_EQ(alpha(b->pixel(78, 21)), 0U);     // -45 degrees is not part of it
  EXPECT_EQ(alpha(b->pixel(21, 78)), 0U);
}

TEST(ImageTest, DecodesAndFitsPictures) {
  EXPECT_EQ(imageFromPNG("").error().text(), "no picture");
  EXPECT_FALSE(imageFromPNG("this is not a picture at all"));

  const std::string png = pngOf(200, 100, 0xFFC0392B);
  auto img = imageFromPNG(png);
  ASSERT_TRUE(img) << img.error().text();
  EXPECT_FLOAT_EQ((*img)->width(), 200);
  EXPECT_FLOAT_EQ((*img)->height(), 100);

  auto b = bitmap(100, 100);
  ASSERT_TRUE(b);
  b->drawImageContain(img->get(), 0, 0, 100, 100, 1);
  EXPECT_EQ(b->pixel(50, 20), 0U);  // drawn 100 × 50, 25 from the top
  EXPECT_EQ(b->pixel(50, 30), 0xFFC0392BU);
  EXPECT_EQ(b->pixel(2, 70), 0xFFC0392BU);
  EXPECT_EQ(b->pixel(50, 80), 0U);

  auto faint = bitmap(100, 100);
  ASSERT_TRUE(faint);
  faint->drawImageContain(img->get(), 0, 0, 100, 100, 0.5F);
  EXPECT_NEAR(alpha(faint->pixel(50, 50)), 0x80, 2);
}

TEST(ImageTest, SavingFailsInAMissingFolder) {
  auto b = bitmap(4, 4);
  ASSERT_TRUE(b);
  const base::Error err = b->savePNG(base::utf8Text(scratch("no-such-folder") / "x.png"));
  EXPECT_FALSE(err.ok());
  EXPECT_FALSE(newBitmap(0, 10));
}

// The darkest-ink rows of a bitmap: first and last row with a pixel more than half covered.
std::pair<int, int> inkRows(BitmapCanvas& b) {
  int first = -1, last = -1;
  for (int y = 0; y < b.height(); ++y) {
    for (int x = 0; x < b.width(); ++x) {
      if (alpha(b.pixel(x, y)) > 0x80) {
        if (first < 0) first = y;
        last = y;
        break;
      }
    }
  }
  return {first, last};
}

TEST(CanvasTextTest, MeasuresInTheTypographicFormat) {
  auto b = bitmap(10, 10);
  ASSERT_TRUE(b);
  auto font = b->newFont("Segoe UI", FontStyle::regular, 20);
  ASSERT_TRUE(font) << font.error().text();
  const Font& f = **font;
  EXPECT_GT(f.height(), 20);
  EXPECT_LT(f.height(), 30);
  EXPECT_EQ(b->measure("", f), 0);
  const float hello = b->measure("Hello", f);
  EXPECT_GT(hello, 30);
  EXPECT_LT(hello, 70);
  EXPECT_GT(b->measure("Hello ", f), hello + 3);  // trailing spaces count
  auto bold = b->newFont("Segoe UI", FontStyle::bold, 20);
  ASSERT_TRUE(bold);
  EXPECT_GT(b->measure("Hello", **bold), hello);

  EXPECT_FALSE(b->newFont("No Such Family Anywhere", FontStyle::regular, 20));
}

// Text is laid out token by token at measured offsets, so at every scale a text drawn in two
// pieces, the second at the measured width of the first, must look like the text drawn whole:
// a width measured apart from the canvas's scale leaves uneven gaps between the words.
TEST(CanvasTextTest, PiecesPlacedByMeasuredWidthsJoinUpAtEveryScale) {
  const std::string_view first = "Sign in with the Google", second = " account you want Tamsel Vaze";
  const std::string whole = std::string(first) + std::string(second);
  for (float scale : {1.0F, 1.25F, 1.5F, 2.0F}) {
    SCOPED_TRACE(scale);
    auto make = [&] {
      auto b = bitmap(static_cast<int>(std::lround(400 * scale)), static_cast<int>(std::lround(30 * scale)));
      b->setup(TextQuality::standard, scale);
      return b;
    };
    auto joined = make(), pieces = make();
    ASSERT_TRUE(joined && pieces);
    auto font = joined->newFont("Segoe UI", FontStyle::regular, snapToDevice(14, scale));
    ASSERT_TRUE(font) << font.error().text();
    joined->drawText(whole, **font, 0xFF000000, 4, 4);
    pieces->drawText(first, **font, 0xFF000000, 4, 4);
    pieces->drawText(second, **font, 0xFF000000, 4 + pieces->measure(first, **font), 4);
    // The whole text's width is what its pieces add up to, and the ink sits in the same columns.
    EXPECT_NEAR(joined->measure(whole, **font), pieces->measure(first, **font) + pieces->measure(second, **font),
                0.51F / scale);
    int differing = 0;
    for (int y = 0; y < joined->height(); ++y) {
      for (int x = 0; x < joined->width(); ++x) differing += joined->pixel(x, y) != pieces->pixel(x, y);
    }
    EXPECT_EQ(differing, 0);
  }
}

TEST(CanvasTextTest, DrawsFromTheTopSnappedToDevicePixels) {
  auto b = bitmap(80, 40);
  ASSERT_TRUE(b);
  auto font = b->newFont("Segoe UI", FontStyle::regular, 20);
  ASSERT_TRUE(font) << font.error().text();
  b->drawText("", **font, 0xFF000000, 0, 0);
  EXPECT_EQ(inkRows(*b).first, -1);
  b->drawText("H", **font, 0xFF000000, 5, 10);
  const auto [top, bottom] = inkRows(*b);
  EXPECT_GE(top, 10);  // the glyph sits below the line's top...
  EXPECT_LT(top, 18);
  EXPECT_LE(bottom, 10 + static_cast<int>((*font)->height()));  // ...and inside its height

  // At scale 1.5, y 10.3 is 15.45 device pixels, drawn at 15: the same as y 10.
  auto at = [&](float y) {
    auto c = bitmap(60, 60);
    c->setup(TextQuality::standard, 1.5F);
    c->drawText("Hg", **font, 0xFF000000, 4, y);
    return c;
  };
  auto ten = at(10), tenThree = at(10.3F), tenSeven = at(10.7F);
  bool same = true, moved = false;
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 60; ++x) {
      same = same && ten->pixel(x, y) == tenThree->pixel(x, y);
      moved = moved || ten->pixel(x, y) != tenSeven->pixel(x, y);
    }
  }
  EXPECT_TRUE(same);
  EXPECT_TRUE(moved);  // 16.05 device pixels is the next row
}

}  // namespace
}  // namespace paint
