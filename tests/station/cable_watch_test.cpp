#include "station/cable_watch.hpp"

#include <gtest/gtest.h>

#include "support/readings.hpp"

namespace station {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

const base::TimePoint t0 = base::TimePoint(std::chrono::hours(24));
base::TimePoint at(base::Duration d) { return t0 + d; }

installer::Device listed(std::string serial) {
  installer::Device d;
  d.Serial = std::move(serial);
  d.State = "device";
  return d;
}

struct Outcome {
  bool unlisted;
  bool trouble;
  base::Duration wait;
};

Outcome applyAt(cableWatch& w, base::Duration t, Readings r) {
  base::Duration wait = w.apply(at(t), r);
  return {r.Unlisted, r.CableTrouble, wait};
}

TEST(CableWatch, UnlistedFifteenSecondsAfterDebuggingAppears) {
  cableWatch w;
  const Readings debugOn = seen({kyoceraDebugOn});
  w.observe(at(0s), false, debugOn);
  auto first = applyAt(w, 0s, debugOn);
  EXPECT_FALSE(first.unlisted);
  EXPECT_EQ(first.wait, 15s);
  auto before = applyAt(w, 14900ms, debugOn);
  EXPECT_FALSE(before.unlisted);
  EXPECT_EQ(before.wait, 100ms);
  auto mark = applyAt(w, 15s, debugOn);
  EXPECT_TRUE(mark.unlisted);
  EXPECT_FALSE(mark.trouble) << "no look-again yet";
  EXPECT_EQ(mark.wait, 0s) << "nothing more to wait for";

  // Later readings of the same stretch keep the start.
  w.observe(at(20s), false, debugOn);
  EXPECT_TRUE(applyAt(w, 20s, debugOn).unlisted);
  // Once adb lists the phone it is not unlisted, without forgetting the stretch.
  EXPECT_FALSE(applyAt(w, 21s, seen({kyoceraDebugOn}, {listed("R58")})).unlisted);
  Readings adbUnknown = debugOn;
  adbUnknown.ADBKnown = false;
  EXPECT_FALSE(applyAt(w, 21s, adbUnknown).unlisted) << "between streams adb says nothing";
  EXPECT_TRUE(applyAt(w, 22s, debugOn).unlisted);

  // The identity leaving ends the stretch: it starts over when it is back.
  w.observe(at(30s), false, seen({}));
  EXPECT_FALSE(applyAt(w, 30s, debugOn).unlisted);
  w.observe(at(40s), false, debugOn);
  EXPECT_FALSE(applyAt(w, 54900ms, debugOn).unlisted);
  EXPECT_TRUE(applyAt(w, 55s, debugOn).unlisted);
}

TEST(CableWatch, ReadingsWithoutUSBChangeNothing) {
  cableWatch w;
  Readings blind = seen({});
  blind.USBKnown = false;
  w.observe(at(0s), false, seen({kyoceraDebugOn}));
  w.observe(at(5s), false, blind);  // a failed USB read is not the phone leaving
  EXPECT_TRUE(applyAt(w, 15s, seen({kyoceraDebugOn})).unlisted);
  EXPECT_TRUE(w.drops.empty());
}

TEST(CableWatch, AfterALookAgainTheFifteenSecondsCountFromTheRestart) {
  cableWatch w;
  const Readings debugOn = seen({kyoceraDebugOn});
  w.observe(at(0s), false, debugOn);
  w.restarted(at(10s));
  EXPECT_EQ(w.restarts, 1);
  auto before = applyAt(w, 24900ms, debugOn);
  EXPECT_FALSE(before.unlisted);
  EXPECT_FALSE(before.trouble);
  EXPECT_EQ(before.wait, 100ms);
  auto mark = applyAt(w, 25s, debugOn);
  EXPECT_TRUE(mark.unlisted);
  EXPECT_TRUE(mark.trouble) << "still unlisted after adb was restarted";

  // The phone leaving clears the restarts with the stretch.
  w.observe(at(30s), false, seen({}));
  EXPECT_EQ(w.restarts, 0);
  w.observe(at(31s), false, debugOn);
  auto again = applyAt(w, 46s, debugOn);
  EXPECT_TRUE(again.unlisted);
  EXPECT_FALSE(again.trouble);
}

TEST(CableWatch, ALookAgainWithoutDebuggingCountsNoRestart) {
  cableWatch w;
  w.observe(at(0s), false, seen({kyoceraDebugOff}));
  w.restarted(at(1s));
  EXPECT_EQ(w.restarts, 0);
  w.observe(at(2s), false, seen({kyoceraDebugOn}));
  // The restart came before the stretch: the stretch's own start counts.
  auto mark = applyAt(w, 17s, seen({kyoceraDebugOn}));
  EXPECT_TRUE(mark.unlisted);
  EXPECT_FALSE(mark.trouble);
}

TEST(CableWatch, ThreeDropsWithinAMinute) {
  const Readings on = seen({kyoceraDebugOff});
  const Readings off = seen({});
  // The phone is plugged in at -5, 10 and 30 s and leaves at 0, 20 and 40 s.
  auto play = [&](cableWatch& w, bool installing) {
    w.observe(at(-5s), installing, on);
    w.observe(at(0s), installing, off);
    w.observe(at(10s), installing, on);
    w.observe(at(20s), installing, off);
    w.observe(at(30s), installing, on);
    auto two = applyAt(w, 39s, on);
    EXPECT_FALSE(two.trouble);
    EXPECT_EQ(two.wait, installing ? 0s : 21s) << "when the first drop expires";
    w.observe(at(40s), installing, off);
  };

  cableWatch w;
  play(w, false);
  auto third = applyAt(w, 40s, off);
  EXPECT_TRUE(third.trouble);
  EXPECT_FALSE(third.unlisted);
  EXPECT_EQ(third.wait, 20s);
  EXPECT_TRUE(applyAt(w, 59999ms, off).trouble);
  auto expired = applyAt(w, 60s, off);
  EXPECT_FALSE(expired.trouble) << "the first drop is a minute old";
  EXPECT_EQ(expired.wait, 20s) << "the second drop expires next";
  EXPECT_EQ(w.drops.size(), 2u);

  cableWatch installing;
  play(installing, true);
  EXPECT_FALSE(applyAt(installing, 40s, off).trouble) << "an install takes the phone off USB itself";
  EXPECT_TRUE(installing.drops.empty());
  EXPECT_EQ(applyAt(installing, 40s, off).wait, 0s);
}

TEST(CableWatch, TheSoonerOfTheUnlistedMarkAndADropExpiring) {
  cableWatch w;
  const Readings debugOn = seen({kyoceraDebugOn});
  w.observe(at(0s), false, debugOn);
  w.observe(at(1s), false, seen({}));
  w.observe(at(2s), false, debugOn);
  // Unlisted mark at 17 s; the drop expires at 61 s.
  EXPECT_EQ(applyAt(w, 3s, debugOn).wait, 14s);
  // Past the mark only the drop is left to wait for.
  EXPECT_EQ(applyAt(w, 20s, debugOn).wait, 41s);
}

}  // namespace
}  // namespace station
