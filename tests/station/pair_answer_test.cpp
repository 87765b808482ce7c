/*
 * Tests how the answer that starts pairing is decoded: the codes and page are copied, the two
 * times are bounded, and a wrong type fails the whole answer.
 */
#include "station/pair_answer.hpp"

#include <gtest/gtest.h>

namespace station {
namespace {

TEST(DecodePairStart, ReadsTheCodesAndBoundsTheTimes) {
  auto p = decodePairStart(Json::parse(R"({"user_code":"WDJB-MJHT","device_code":"dc","interval":5,
      "verification_uri_complete":"https://tamsel-vaze.example/pair?code=WDJB-MJHT","expires_in":900})"));
  ASSERT_TRUE(p.ok()) << p.error().text();
  EXPECT_EQ(p->UserCode, "WDJB-MJHT");
  EXPECT_EQ(p->DeviceCode, "dc");
  EXPECT_EQ(p->Page, "https://tamsel-vaze.example/pair?code=WDJB-MJHT");
  EXPECT_EQ(p->Interval, std::chrono::seconds(5));
  EXPECT_EQ(p->ExpiresIn, std::chrono::seconds(900));

  // 604800 seconds, the cap for both times. Negative values and null become 0, and 7.0 passes as
  // 7. Fractions and numbers beyond a signed 64-bit integer are refused, not clamped.
  constexpr std::int64_t week = 7 * 24 * 3600;
  struct Case {
    const char* value;
    std::optional<std::int64_t> seconds;  // nullopt: the answer does not decode
  } cases[] = {
      {"9223372036854775807", week}, {"-9223372036854775808", 0}, {"-3", 0}, {"null", 0}, {"7.0", 7},
      {"1e300", std::nullopt},       {"-1e300", std::nullopt},    {"18446744073709551616", std::nullopt},
      {"18446744073709551615", std::nullopt}, {"2.9", std::nullopt}, {"0.5", std::nullopt},
      {"\"60\"", std::nullopt},      {"[5]", std::nullopt},       {"true", std::nullopt},
  };
  for (const Case& c : cases) {
    for (const char* key : {"interval", "expires_in"}) {
      // Builds, for example, `{"user_code":"U","interval":-3}`; the other time is left out, which
      // is allowed.
      auto wild = decodePairStart(Json::parse(std::string(R"({"user_code":"U",")") + key + "\":" + c.value + "}"));
      ASSERT_EQ(wild.ok(), c.seconds.has_value()) << key << " " << c.value;
      if (!wild.ok()) {
        EXPECT_NE(wild.error().text().find(key), std::string::npos) << wild.error().text();
        // A failed result has no value to compare.
        continue;
      }
      EXPECT_EQ((std::string(key) == "interval" ? wild->Interval : wild->ExpiresIn).count(), *c.seconds) << c.value;
    }
  }
  EXPECT_FALSE(decodePairStart(Json::parse(R"({"user_code":7})")).ok());
  EXPECT_FALSE(decodePairStart(Json::parse("[1,2]")).ok());
  // One bad field empties the whole answer, even the valid code.
  EXPECT_EQ(readPairStart(Json::parse(R"({"user_code":"U","interval":0.5})")).UserCode, "");
}

}  // namespace
}  // namespace station
