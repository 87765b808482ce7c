/*
 * Fixes the exact output of the text helpers and the behaviour of Error and Result. Most cases are
 * byte for byte, with UTF-8 written as escapes so that the expected bytes do not depend on the
 * source file's encoding. Lengths are in bytes throughout, which is why cutting and repairing text
 * have to watch where a character begins and ends.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace base {
namespace {

// From one second up, every unit below the largest is printed even when zero, as in 2h0m0s; below
// a second a single unit carries the fraction. 3723500ms is 3600s + 120s + 3.5s, hence 1h2m3.5s.
TEST(DurationText, MatchesGo) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {0s, "0s"},           {500ms, "500ms"},   {1500ms, "1.5s"},      {30s, "30s"},
      {60s, "1m0s"},        {2min, "2m0s"},     {10min, "10m0s"},      {15s, "15s"},
      {90s, "1m30s"},       {2h, "2h0m0s"},     {1ns, "1ns"},          {1500ns, "1.5\xC2\xB5s"},
      {-5s, "-5s"},         {3723500ms, "1h2m3.5s"}, {100ms, "100ms"}, {1234567ns, "1.234567ms"},
  };
  for (const Case& c : cases) EXPECT_EQ(durationText(c.d), c.want) << c.d.count();
}

TEST(Quote, MatchesGoEscapes) {
  EXPECT_EQ(quote("plain"), "\"plain\"");
  EXPECT_EQ(quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote("tab\there\nnl\r"), "\"tab\\there\\nnl\\r\"");
  EXPECT_EQ(quote(std::string("\x01\x7f", 2)), "\"\\x01\\x7f\"");
  EXPECT_EQ(quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  // A byte that is not valid UTF-8 is written as a hex escape, while the valid é above is kept as
  // it is.
  EXPECT_EQ(quote("bad\xff"), "\"bad\\xff\"");
  EXPECT_EQ(quote(""), "\"\"");
}

TEST(Strings, TrimSplitJoin) {
  EXPECT_EQ(trimSpace("  a b \r\n"), "a b");
  EXPECT_EQ(trimSpace(" \t "), "");
  // The empty piece between the two commas is kept, so the join gives back the same number of
  // fields.
  EXPECT_EQ(join(split("a,b,,c", ","), "|"), "a|b||c");
  EXPECT_EQ(toLower("TAMSEL-Tech:"), "tamsel-tech:");
  EXPECT_EQ(cat("adb ", std::string("x"), " after ", 15), "adb x after 15");
}

// The limit includes the three bytes of the ellipsis. Four é are 8 bytes, over a limit of 7, so 7
// - 3 = 4 bytes remain and two é fit. With a limit of 2 there is no room even for the ellipsis,
// and the result is empty.
TEST(Strings, CutTextEndsOnAWholeCharacter) {
  const std::string e = "\xC3\xA9";          // é, two bytes
  const std::string dots = "\xE2\x80\xA6";  // …, three bytes
  struct Case {
    std::string in;
    std::size_t most;
    std::string out;
  } cases[] = {
      {"DEV-000042", 10, "DEV-000042"},
      {"DEV-0000421", 10, "DEV-000" + dots},
      {"ab" + e + e, 6, "ab" + e + e},
      {"ab" + e + e, 5, "ab" + dots},  // the first é would split
      {e + e + e + e, 7, e + e + dots},
      {"abcd", 2, ""},
      {"", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cutText(c.in, c.most), c.out) << c.in << " " << c.most;
  // 7 MiB of text, to show that the bound holds however long the input is.
  const std::string huge(7u << 20, 'r');
  EXPECT_LE(cutText(huge, 80).size(), 80u);
}

// Each bad byte gets its own mark, so a three-byte surrogate becomes three marks, not one. A NUL
// is valid text and stays; that row gives its length because a plain literal would end at the NUL.
TEST(Strings, WellFormedMarksEachByteThatIsNotText) {
  const std::string mark = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E"},  // é € 𝄞 kept
      {mark, mark},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"caf\xE9>", "caf" + mark + ">"},                   // cut short: the next character stays
      {"\xE2\x82 ", mark + mark + " "},
      {"\x80\xBF", mark + mark},                          // continuation bytes alone
      {"\xC0\xAF", mark + mark},                          // overlong
      {"\xED\xA0\x80", mark + mark + mark},               // a surrogate
      {"\xF4\x90\x80\x80", mark + mark + mark + mark},    // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", mark + mark + mark + mark + mark},
  };
  // The input is printed through quote, so a failing row shows its broken bytes as escapes.
  for (const Case& c : cases) EXPECT_EQ(wellFormed(c.in), c.out) << quote(c.in);
}

TEST(Error, WrapKeepsIdentityAndPayload) {
  static const ErrorId expired{"the sign-in code expired"};
  struct Payload {
    int status;
  };
  // The payload is found again by its type, through the wrapping: as gives a pointer, which is
  // checked for null before use.
  Error inner = Error::withPayload("refused", Payload{401});
  Error wrapped = Error::wrap("could not reach Tamsel Vaze", inner);
  EXPECT_EQ(wrapped.text(), "could not reach Tamsel Vaze: refused");
  ASSERT_NE(wrapped.as<Payload>(), nullptr);
  EXPECT_EQ(wrapped.as<Payload>()->status, 401);
  // This error was made from text and a payload only, so it matches no id; the one below wraps an
  // id and still matches it.
  EXPECT_FALSE(wrapped.is(expired));
  Error sentinel = Error::wrap("pairing", Error(expired));
  EXPECT_TRUE(sentinel.is(expired));
  EXPECT_EQ(Error(expired).text(), "the sign-in code expired");
  EXPECT_TRUE(Error().ok());
  // A Result is built straight from an Error or from a value, so a function can return either one.
  Result<int> r = Error("nope");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "nope");
  Result<int> v = 7;
  EXPECT_EQ(*v, 7);
}

}  // namespace
}  // namespace base
