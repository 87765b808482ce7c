// The preview renderer end to end: options in, a PNG file (or the usage line) out.
#include "paint/preview.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/files.hpp"
#include "paint/canvas.hpp"
#include "station/screen/state.hpp"

namespace paint {
namespace {

namespace fs = std::filesystem;

// Every test gets a fresh folder, which also serves as the program folder, and removes it
// afterwards. A picture found there was therefore written by the running test.
class Preview : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("preview_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  // Renders and reads the picture back: its size, or (0, 0) when nothing was written.
  std::pair<float, float> size(const std::string& file) {
    auto bytes = base::readFile(dir / file);
    if (!bytes.ok()) return {0, 0};
    auto img = imageFromPNG(*bytes);
    if (!img.ok()) return {0, 0};
    return {(*img)->width(), (*img)->height()};
  }
  PreviewOptions opts(const std::string& name, const std::string& file, float scale = 1) {
    PreviewOptions o;
    o.name = name;
    // An empty file name must stay empty, because joining it to dir would give the folder's own
    // path and the missing output case would never be tried.
    o.out = file.empty() ? "" : (dir / file).string();
    o.scale = scale;
    o.programDir = dir;
    return o;
  }
};

// The sizes are compared exactly with those read back from the PNG, so each expected size must be
// a whole number of pixels. about_dealer at scale 2 expects 760 by 660, which is 380 by 330 at
// scale 1.
TEST_F(Preview, WritesThePaneAtItsScale) {
  struct Case {
    const char* name;
    float scale;
    float w, h;
  };
  const Case cases[] = {
      {"ready", 1, paneWidth, paneHeight},
      {"ready", 2, 2 * paneWidth, 2 * paneHeight},
      {"ready", 1.5f, 1.5f * paneWidth, 1.5f * paneHeight},
      {"ready", 0, paneWidth, paneHeight},  // a scale that is no scale draws at 100 %
      {"ready", -3, paneWidth, paneHeight},
      {"about", 1, 380, 246},
      {"about_dealer", 2, 760, 660},
      {"sign_in_browser", 1, paneWidth, paneHeight},
  };
  for (const Case& c : cases) {
    // The scale is part of the name, as in ready-2.000000.png, so the cases that share a scene
    // never read each other's picture.
    const std::string file = std::string(c.name) + "-" + std::to_string(c.scale) + ".png";
    ASSERT_EQ(renderPreview(opts(c.name, file, c.scale)), previewWritten) << c.name;
    EXPECT_EQ(size(file), std::make_pair(c.w, c.h)) << c.name << " at " << c.scale;
  }
}

TEST_F(Preview, EveryAcceptedNameRenders) {
  for (const std::string& name : previewNames()) {
    ::testing::internal::CaptureStderr();
    // EXPECT lets the loop reach the line that ends the capture. Leaving early would keep it open,
    // and gtest allows one stderr capture at a time.
    EXPECT_EQ(renderPreview(opts(name, name + ".png")), previewWritten) << name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << name;
  }
  // Every screen state has its preview, under its own code, and so do the scenes beside them.
  const std::vector<std::string> names = previewNames();
  for (std::string_view code : station::stateCodes) {
    EXPECT_EQ(std::count(names.begin(), names.end(), code), 1) << code;
  }
  // A set drops duplicates, so equal sizes mean that no name is listed twice.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  EXPECT_GT(names.size(), station::stateCodes.size());
}

TEST_F(Preview, BadNameOrMissingOutPrintsTheUsage) {
  // An unknown name, an empty name and a known name without an output file must all end the same
  // way.
  for (const auto& o : {opts("nonsense", "x.png"), opts("", "x.png"), opts("ready", "")}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(renderPreview(o), previewUsage);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, previewUsageLine() + "\n");
    EXPECT_FALSE(fs::exists(dir / "x.png"));
  }
  const std::string usage = previewUsageLine();
  for (const char* part : {"--preview", "--out", "--picture", "--scale", "--walk", "--walk-phase", "--pictures",
                           "logo_booted_normally", "about_dealer", "installing_cable"}) {
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  }
}

TEST_F(Preview, UnwritableOutputIsAFileError) {
  ::testing::internal::CaptureStderr();
  // SetUp creates only dir, so the subfolder does not exist and the renderer must fail instead of
  // creating it.
  EXPECT_EQ(renderPreview(opts("ready", "no-such-folder/a.png")), previewFailed);
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(Preview, WalkBeyondThePicturesPaintsWithoutIt) {
  PreviewOptions o = opts("debugging_off", "walk.png");
  o.walk = 11;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(renderPreview(o), previewWritten);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "no picture 11 for E4610 in debugging_off (10 pictures)\n");

  o.walk = 2;  // a picture the guide has, whose file is not in the folder
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(renderPreview(o), previewWritten);
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("no walk picture: ", 0), 0u);
}

}  // namespace
}  // namespace paint
