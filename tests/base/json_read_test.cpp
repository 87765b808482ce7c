/*
 * Checks the JSON helpers and how each one refuses input. jsonInteger answers with an empty
 * optional, jsonGetTo throws type_error, and readJson returns an error whose text names the
 * reason. The first and last tests are tables whose rows sit on both sides of a limit, so a bound
 * that is off by one fails a row.
 */
#include "base/json_read.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

using Json = nlohmann::json;

TEST(JsonInteger, OnlyWhatTheTypeHoldsExactly) {
  struct Case {
    // Goes through the parser first, so the number may be held as signed, unsigned or floating:
    // 42.0 arrives as a double and still counts as 42.
    const char* json;
    std::optional<std::int64_t> i64;
    std::optional<int> i32;
    // The narrowest type and the only unsigned one: 65536 is one too many, and -1 must be refused
    // instead of wrapping to 65535.
    std::optional<std::uint16_t> u16;
  } cases[] = {
      {"42", 42, 42, 42},
      {"42.0", 42, 42, 42},
      {"-1", -1, -1, std::nullopt},
      {"2.5", std::nullopt, std::nullopt, std::nullopt},
      {"1e300", std::nullopt, std::nullopt, std::nullopt},
      {"-1e300", std::nullopt, std::nullopt, std::nullopt},
      {"9223372036854775807", INT64_MAX, std::nullopt, std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, std::nullopt, std::nullopt},
      {"-9223372036854775808", INT64_MIN, std::nullopt, std::nullopt},
      {"9.2233720368547758e18", std::nullopt, std::nullopt, std::nullopt},  // 2^63 as a double
      {"-9.2233720368547758e18", INT64_MIN, std::nullopt, std::nullopt},
      {"2147483648", 2147483648LL, std::nullopt, std::nullopt},
      {"65535", 65535, 65535, 65535},
      {"65536", 65536, 65536, std::nullopt},
      {"\"7\"", std::nullopt, std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Json j = Json::parse(c.json);
    // The doubles need care at the edges. INT64_MAX has no exact double and rounds up to 2^63, so
    // a check of "not above the maximum" done in doubles would let 2^63 in; -2^63 is exact and
    // belongs to the range.
    EXPECT_EQ(jsonInteger<std::int64_t>(j), c.i64) << c.json;
    EXPECT_EQ(jsonInteger<int>(j), c.i32) << c.json;
    EXPECT_EQ(jsonInteger<std::uint16_t>(j), c.u16) << c.json;
  }
}

TEST(JsonGetTo, RefusesAsAWrongTypeAndReadsTheRest) {
  std::int64_t n = 5;
  // 1e300 is valid JSON and parses to a double, so the throw comes from jsonGetTo. A refusal
  // leaves n as it was, which the check for 5 relies on.
  EXPECT_THROW(jsonGetTo(Json::parse("1e300"), n), Json::type_error);
  EXPECT_THROW(jsonGetTo(Json::parse("\"x\""), n), Json::type_error);
  EXPECT_EQ(n, 5);
  jsonGetTo(Json::parse("-3"), n);
  EXPECT_EQ(n, -3);
  std::vector<std::string> texts;
  jsonGetTo(Json::parse(R"(["a","b"])"), texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b"}));
  bool flag = false;
  EXPECT_THROW(jsonGetTo(Json::parse("1"), flag), Json::type_error);
}

}  // namespace
}  // namespace base

namespace base {
namespace {

TEST(ReadJson, RefusesDepthAndSizeBeforeParsing) {
  const std::string deepest = std::string(kJsonDepth, '[') + std::string(kJsonDepth, ']');
  // The object adds one level around kJsonDepth arrays, so braces and square brackets must count
  // towards the same depth.
  const std::string tooDeep = "{\"a\":" + std::string(kJsonDepth, '[') + std::string(kJsonDepth, ']') + "}";
  struct Case {
    std::string text;
    // Counted in bytes over the whole text, trailing space included: "[1,2,3]" is 7 bytes and
    // passes at 7, while the same text with a space after it is 8 and fails.
    std::size_t limit;
    const char* error;  // nullptr: parses
  } cases[] = {
      {deepest, 1 << 20, nullptr},
      {tooDeep, 1 << 20, "nested deeper than 64 levels"},
      {std::string(100000, '['), 1 << 20, "nested deeper than 64 levels"},  // unclosed: nothing built
      {std::string(100000, '{'), 1 << 20, "nested deeper than 64 levels"},
      // Brackets inside strings are text, escaped quotes included.
      {R"(["[[[[[[\"[[[[", "{{{{\\", )" + std::string(kJsonDepth - 1, '[') + std::string(kJsonDepth - 1, ']') + "]",
       1 << 20, nullptr},
      {R"(["[[[[[[\"[[[[", "{{{{\\", )" + std::string(kJsonDepth, '[') + std::string(kJsonDepth, ']') + "]", 1 << 20,
       "nested deeper than 64 levels"},
      {"[1,2,3]", 7, nullptr},
      {"[1,2,3] ", 7, "more than 7 bytes"},
      {"1e400", 64, "number overflow"},
      {"\"\xC3\x28\"", 64, "invalid"},  // not UTF-8
      {R"("\uD800")", 64, "surrogate"},   // a lone surrogate
      {"", 64, "unexpected end"},
      {"[1] [2]", 64, "end of input"},
  };
  // In the rows with brackets inside strings, the outer array is itself a level: kJsonDepth - 1
  // arrays inside it just pass, kJsonDepth are one too many.
  for (const Case& c : cases) {
    auto got = readJson(c.text, c.limit);
    if (!c.error) {
      EXPECT_TRUE(got.ok()) << c.text.substr(0, 80) << ": " << (got.ok() ? "" : got.error().text());
      continue;
    }
    // The text is cut to 80 bytes so that a failing row of 100000 brackets does not flood the
    // output.
    ASSERT_FALSE(got.ok()) << c.text.substr(0, 80);
    EXPECT_NE(got.error().text().find(c.error), std::string::npos) << got.error().text();
  }
}

}  // namespace
}  // namespace base
