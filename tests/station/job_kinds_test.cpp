#include "station/job_kinds.hpp"

#include <gtest/gtest.h>

#include <set>

namespace station {
namespace {

TEST(JobKinds, EveryKindHasOneRowAHandlerAndATitle) {
  std::set<std::string_view> seen;
  for (const JobKind& k : jobKinds()) {
    SCOPED_TRACE(std::string(k.name));
    EXPECT_FALSE(k.name.empty());
    EXPECT_TRUE(seen.insert(k.name).second) << "listed twice";
    EXPECT_NE(k.run, nullptr);
    EXPECT_FALSE(k.title.empty());
    EXPECT_NE(k.title, k.name) << "the Activity line would show the service's word";
    EXPECT_EQ(findJobKind(k.name), &k);
    EXPECT_TRUE(knownKind(k.name));
    EXPECT_EQ(jobTitle(k.name), k.title);
  }
}

TEST(JobKinds, WhoMayStartWhat) {
  for (const JobKind& k : jobKinds()) {
    SCOPED_TRACE(std::string(k.name));
    // A staff-only step reaches a phone only when the service says staff asked for it.
    EXPECT_FALSE(k.staffOnly && k.window) << "the window would start a staff-only step";
    EXPECT_TRUE(!k.person || k.window) << "a person may start only what the window may start";
    EXPECT_TRUE(!k.followed || k.window) << "the window follows only what it can start";
    EXPECT_TRUE(!k.needsLive || k.window);
    EXPECT_EQ(windowKind(k.name), k.window);
    EXPECT_EQ(personKind(k.name), k.person);
    EXPECT_EQ(staffOnlyKind(k.name), k.staffOnly);
    EXPECT_EQ(followedKind(k.name), k.followed);
    EXPECT_EQ(needsLiveKind(k.name), k.needsLive);
  }
  // The steps that reach into the phone's shell or install an unchecked build stay with staff, and
  // a person signed in runs the dealer's install only.
  EXPECT_TRUE(staffOnlyKind("adb"));
  EXPECT_TRUE(staffOnlyKind("push_artifact"));
  EXPECT_TRUE(personKind("install"));
  EXPECT_TRUE(followedKind("install"));
  EXPECT_TRUE(needsLiveKind("logo"));
}

TEST(JobKinds, UnknownKindsAreNothing) {
  for (std::string_view kind : {"reboot", "", "Install", "install ", "devices\n"}) {
    SCOPED_TRACE(std::string(kind));
    EXPECT_EQ(findJobKind(kind), nullptr);
    EXPECT_FALSE(knownKind(kind));
    EXPECT_FALSE(windowKind(kind));
    EXPECT_FALSE(personKind(kind));
    EXPECT_FALSE(staffOnlyKind(kind));
    EXPECT_FALSE(followedKind(kind));
    EXPECT_FALSE(needsLiveKind(kind));
    EXPECT_EQ(jobTitle(kind), std::string(kind));
  }
}

}  // namespace
}  // namespace station
