/*
 * Pins how version texts are split into numbers and compared. The comparison splits both sides
 * first and reports the first problem as a failed verdict, so unreadable text can't pass as new
 * enough.
 */
#include <gtest/gtest.h>

#include "installer/parsers.hpp"

namespace installer {
namespace {

// Parts compare as numbers, so 2.10 beats 2.9 although it sorts lower as text. The shorter version
// is padded with zeros, making 2 equal to 2.0.0 but older than 2.0.1. In `+1.-1` the second part
// is below 0, so it loses to 1.0.
TEST(CompareVersion, ComparesNumbersPartByPart) {
  struct Case {
    std::string installed, needed;
    Verdict want;
  } cases[] = {
      {"2.10", "2.9", {true, "2.10 (needs 2.9 or newer)"}},
      {"2", "2.0.0", {true, "2 (needs 2.0.0 or newer)"}},
      {"2.0.0", "2", {true, "2.0.0 (needs 2 or newer)"}},
      {"2.0", "2.0.1", {false, "2.0 (needs 2.0.1 or newer)"}},
      {"10.0", "9.99", {true, "10.0 (needs 9.99 or newer)"}},
      {"1.9.9", "2", {false, "1.9.9 (needs 2 or newer)"}},
      {" 3.1 ", "3.0\n", {true, " 3.1  (needs 3.0\n or newer)"}},  // detail keeps the texts as given
      {"1. 2", "1.2", {true, "1. 2 (needs 1.2 or newer)"}},
      {"+1.-1", "1.0", {false, "+1.-1 (needs 1.0 or newer)"}},
      {"", "1.0", {false, "the app is not installed"}},
      {" \r\n", "1.0", {false, "the app is not installed"}},
      {"1.2-beta", "1.0", {false, "cannot read \"1.2-beta\" as a version"}},
      {"1..2", "1.0", {false, "cannot read \"1..2\" as a version"}},
      {"1.0", "x", {false, "cannot read \"x\" as a version"}},
      {"1.0", "", {false, "the app is not installed"}},
      {"1.0", "99999999999999999999", {false, "cannot read \"99999999999999999999\" as a version"}},
      {"1.0\t\"q\"", "1", {false, "cannot read \"1.0\\t\\\"q\\\"\" as a version"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareVersion(c.installed, c.needed), c.want) << c.installed << " vs " << c.needed;
  }
}

// White space around a part and one leading sign are accepted.
TEST(SplitVersion, ReadsDecimalParts) {
  using V = std::vector<std::int64_t>;
  EXPECT_EQ(splitVersion("2.10.3").value(), (V{2, 10, 3}));
  EXPECT_EQ(splitVersion(" 07 . +8 .-9 ").value(), (V{7, 8, -9}));
  EXPECT_EQ(splitVersion("1.2-beta").error().text(), "cannot read \"1.2-beta\" as a version");
  // A trailing dot leaves an empty last part, which is an error rather than a zero.
  EXPECT_EQ(splitVersion("1.").error().text(), "cannot read \"1.\" as a version");
  EXPECT_EQ(splitVersion("+-1").error().text(), "cannot read \"+-1\" as a version");
  EXPECT_EQ(splitVersion("").error().text(), "the app is not installed");
}

}  // namespace
}  // namespace installer
