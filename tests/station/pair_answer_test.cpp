/*
 * Feeds literal JSON answers to readPairStart and checks the PairStart that comes back. A
 * well-formed answer comes through unchanged, while numbers out of range and fields of the wrong
 * type must end as bounded or empty values.
 */
#include "station/pair_answer.hpp"

#include <gtest/gtest.h>

namespace station {
namespace {

TEST(ReadPairStart, ReadsTheCodesAndBoundsTheTimes) {
  PairStart p = readPairStart(Json::parse(R"({"user_code":"WDJB-MJHT","device_code":"dc","interval":5,
      "verification_uri_complete":"https://tamsel-vaze.example/pair?code=WDJB-MJHT","expires_in":900})"));
  EXPECT_EQ(p.UserCode, "WDJB-MJHT");
  EXPECT_EQ(p.DeviceCode, "dc");
  EXPECT_EQ(p.Page, "https://tamsel-vaze.example/pair?code=WDJB-MJHT");
  EXPECT_EQ(p.Interval, std::chrono::seconds(5));
  EXPECT_EQ(p.ExpiresIn, std::chrono::seconds(900));

  constexpr std::int64_t week = 7 * 24 * 3600;
  // seconds is the Interval expected for value: 1e300 is capped at a week, negatives become 0, 2.9
  // is cut to 2, and the quoted "60" is text, so it counts as 0.
  struct Case {
    const char* value;
    std::int64_t seconds;
  } cases[] = {
      {"1e300", week}, {"-1e300", 0}, {"18446744073709551615", week}, {"-9223372036854775808", 0},
      {"2.9", 2},      {"\"60\"", 0}, {"null", 0},                    {"[5]", 0},
  };
  for (const Case& c : cases) {
    PairStart wild = readPairStart(Json::parse(std::string(R"({"user_code":7,"interval":)") + c.value + "}"));
    EXPECT_EQ(wild.Interval.count(), c.seconds) << c.value;
    EXPECT_EQ(wild.UserCode, "") << c.value;
  }
  EXPECT_EQ(readPairStart(Json::parse("[1,2]")).Interval.count(), 0);
}

}  // namespace
}  // namespace station
