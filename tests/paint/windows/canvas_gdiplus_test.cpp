// The GDI+ canvas names the flat-API function and its status when something cannot be made.
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "paint/canvas.hpp"

namespace paint {
namespace {

TEST(GdiplusCanvasTest, FailuresNameTheFunctionAndItsStatus) {
  // The callable in started is run last, after the inner block has destroyed the bitmap and the
  // results, because GDI+ objects must be gone before GDI+ is shut down.
  auto started = startDrawing();
  ASSERT_TRUE(started) << started.error().text();
  {
    auto bad = imageFromPNG("\x89PNG but not really a picture");
    ASSERT_FALSE(bad);
    // Only the beginning is compared, so the function name is fixed while the status number may
    // vary.
    EXPECT_TRUE(base::startsWith(bad.error().text(), "GdipCreateBitmapFromStream: GDI+ status "))
        << bad.error().text();

    // This bitmap serves both the font failure and the save failure.
    auto b = newBitmap(8, 8);
    ASSERT_TRUE(b) << b.error().text();
    auto font = (*b)->newFont("No Such Family Anywhere", FontStyle::regular, 12);
    ASSERT_FALSE(font);
    EXPECT_TRUE(base::startsWith(font.error().text(), "GdipCreateFontFamilyFromName: GDI+ status "))
        << font.error().text();

    const base::Error saved = (*b)->savePNG("Z:\\no\\such\\folder\\x.png");
    EXPECT_TRUE(base::startsWith(saved.text(), "GdipSaveImageToFile: GDI+ status ")) << saved.text();
  }
  (*started)();
}

}  // namespace
}  // namespace paint
