/*
 * Feeds argument lists to parseArgs and compares the fields of the options it returns. A table
 * covers the edge cases of the host, focus, preview, walk and minimized flags, one test captures
 * standard error to read the complaint about a bad number, and the last checks flags that carry a
 * value. The tests share no state and can run in any order.
 */
#include "app/options.hpp"

#include <gtest/gtest.h>

#include "base/build_settings.hpp"

namespace app {
namespace {

// --host takes whatever follows it, even a flag: {"--host", "--minimized"} gives the host
// "--minimized" and leaves minimized false. --focus lets a following --minimized take effect. A
// repeated flag keeps its last value, so walk 7 and then +2 gives 2.
TEST(ParseArgs, Table) {
  const std::string def(settings::defaultHost());
  struct Case {
    std::vector<std::string> args;
    std::string host;
    bool minimized;
    bool previewMode;
    std::string preview;
    int walk;
  } cases[] = {
      {{}, def, false, false, "", 0},
      {{"--host", "--minimized"}, "--minimized", false, false, "", 0},
      {{"--host"}, "", false, false, "", 0},
      {{"--host", "http://a", "--host", "http://b"}, "http://b", false, false, "", 0},
      {{"--focus", "TAMSEL-TECH:open"}, def, false, false, "", 0},
      {{"--focus", "tamsel-tech://x", "--minimized"}, def, true, false, "", 0},
      {{"--focus", "--minimized"}, def, true, false, "", 0},
      {{"--focus", "tamsel-vaze:x", "--minimized"}, def, true, false, "", 0},
      {{"--preview"}, def, false, true, "", 0},
      {{"-preview", "ready", "--walk", "3"}, def, false, true, "ready", 3},
      {{"--walk", "x"}, def, false, false, "", 0},
      {{"--walk", "7", "-walk", "+2"}, def, false, false, "", 2},
      {{"--MINIMIZED", "minimized", "-minimized"}, def, false, false, "", 0},
  };
  for (const Case& c : cases) {
    options o = parseArgs(c.args);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(o.host, c.host) << label;
    EXPECT_EQ(o.minimized, c.minimized) << label;
    EXPECT_EQ(o.previewMode, c.previewMode) << label;
    EXPECT_EQ(o.preview, c.preview) << label;
    EXPECT_EQ(o.walk, c.walk) << label;
  }
}

TEST(ParseArgs, WalkComplaintGoesToStandardError) {
  ::testing::internal::CaptureStderr();
  options o = parseArgs({"--walk", "x"});
  // The complaint spells the flag with one dash even though the argument had two.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "-walk wants a picture number\n");
  EXPECT_EQ(o.walk, 0);
}

TEST(ParseArgs, ValuesAndScale) {
  options o = parseArgs({"--bind-driver", "USB\\VID_0E8D&PID_2000", "--result", "r.json", "--interface-guid", "{x}",
                         "--out", "o.png", "-picture", "p.png", "--pictures", "dir", "--walk-phase", "after",
                         "--scale", "1.5", "--unknown", "extra"});
  EXPECT_EQ(o.bindDriver, "USB\\VID_0E8D&PID_2000");
  EXPECT_EQ(o.result, "r.json");
  EXPECT_EQ(o.interfaceGUID, "{x}");
  EXPECT_EQ(o.out, "o.png");
  EXPECT_EQ(o.picture, "p.png");
  EXPECT_EQ(o.pictures, "dir");
  EXPECT_EQ(o.walkPhase, "after");
  EXPECT_FLOAT_EQ(o.scale, 1.5f);
  // A scale that is not a number leaves the earlier 1.5 in place instead of putting back a
  // default.
  EXPECT_FLOAT_EQ(parseArgs({"--scale", "1.5", "--scale", "big"}).scale, 1.5f);
}

}  // namespace
}  // namespace app
