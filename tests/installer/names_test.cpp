/*
 * Pins the order of the checks and the titles looked up for checks and levels, where an unknown
 * name gives an empty title.
 */
#include "installer/names.hpp"

#include <gtest/gtest.h>

namespace installer {
namespace {

TEST(Names, ChecksComeInTheirFixedOrder) {
  const char* order[] = {"release_signed", "device_owner", "lane_manifest", "install_appop", "version_floor"};
  // The loop runs over kChecks, so a check added there needs its name in order, at the same
  // position.
  for (std::size_t i = 0; i < kChecks.size(); ++i) EXPECT_EQ(kChecks[i].name, order[i]);
  EXPECT_EQ(CheckTitle("lane_manifest"), "Updates are switched on");
  EXPECT_EQ(CheckTitle("version_floor"), "New enough to update itself");
  EXPECT_EQ(CheckTitle("Release_signed"), "");
  EXPECT_EQ(CheckTitle(""), "");
}

TEST(Names, LevelNameGivesTitlesOfKnownLevelsOnly) {
  // Lookup is exact: a capital letter or a trailing space makes a level unknown.
  struct Case {
    const char* level;
    const char* title;
  } cases[] = {
      {"standard", "Talk and text"},  {"no_texts", "Talk only"},
      {"email", "Talk, text and email"}, {"email_no_texts", "Talk and email"},
      {"", ""},  {"Standard", ""},  {"standard ", ""},  {"simple", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LevelName(c.level), c.title) << c.level;
}

}  // namespace
}  // namespace installer
