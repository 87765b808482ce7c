// The one UTF-8 <-> UTF-16 pair: well-formed text goes both ways unchanged, anything else is
// refused (never mended), and only the shown forms put U+FFFD where text breaks.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "base/process.hpp"
#include "platform/windows/win_text.hpp"

namespace winplat {
namespace {

using namespace std::string_literals;

// A text of every UTF-8 length (1, 2, 3 and 4 bytes; the last a surrogate pair in UTF-16),
// repeated past any buffer a conversion might use inside.
std::string longText(std::size_t rounds) {
  std::string s;
  for (std::size_t i = 0; i < rounds; ++i) s += "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";  // a é € 𝄞
  return s;
}

TEST(WinText, WellFormedTextGoesBothWaysUnchanged) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  };
  const Case cases[] = {
      {"", L""},
      {"adb", L"adb"},
      {"caf\xC3\xA9", L"caf\u00E9"},
      {"\xE2\x82\xAC 5", L"\u20AC 5"},
      {"\xF0\x9D\x84\x9E", L"\xD834\xDD1E"},                     // outside the BMP: a surrogate pair
      {"\xEF\xBF\xBD", L"\xFFFD"},                              // U+FFFD itself is text
      {"a\0b"s, L"a\0b"s},                                      // a NUL inside is kept
      {"\xF4\x8F\xBF\xBF", L"\xDBFF\xDFFF"},                     // the last code point
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(toWide(c.utf8), std::optional<std::wstring>(c.utf16));
    EXPECT_EQ(toUtf8(c.utf16), std::optional<std::string>(c.utf8));
    EXPECT_EQ(shownWide(c.utf8), c.utf16);
    EXPECT_EQ(shownUtf8(c.utf16), c.utf8);
  }
}

TEST(WinText, BytesThatAreNotUtf8AreRefused) {
  struct Case {
    std::string bad;
    std::wstring shown;  // each byte that begins no whole character marked, the rest kept
  };
  const Case cases[] = {
      {"\xFF", L"\xFFFD"},                                   // never in UTF-8
      {"name\x80", L"name\xFFFD"},                           // a lone continuation byte
      {"\xC3", L"\xFFFD"},                                   // cut short at the end
      {"\xE2\x82 ", L"\xFFFD\xFFFD "},                       // cut short before more text
      {"\xC0\xAF", L"\xFFFD\xFFFD"},                         // an overlong '/'
      {"\xE0\x80\xAF", L"\xFFFD\xFFFD\xFFFD"},               // an overlong '/' in three bytes
      {"\xED\xA0\x80", L"\xFFFD\xFFFD\xFFFD"},               // a surrogate written as UTF-8
      {"\xF4\x90\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"},     // past U+10FFFF
      {"caf\xE9", L"caf\xFFFD"},                             // Latin-1, as an old phone might print it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bad));
    EXPECT_EQ(toWide(c.bad), std::nullopt);
    EXPECT_EQ(toWide("<" + c.bad + ">"), std::nullopt);
    EXPECT_EQ(shownWide("<" + c.bad + ">"), L"<" + c.shown + L">");
  }
}

TEST(WinText, LoneSurrogatesAreRefused) {
  struct Case {
    std::wstring bad;
    std::string shown;
  };
  const Case cases[] = {
      {L"\xD834", "\xEF\xBF\xBD"},                                // a high surrogate alone
      {L"\xDD1E", "\xEF\xBF\xBD"},                                // a low surrogate alone
      {L"\xDD1E\xD834", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // the pair the wrong way round
      {L"file\xD834", "file\xEF\xBF\xBD"},                        // a high surrogate at the end
      {L"\xD834x\xDD1E", "\xEF\xBF\xBDx\xEF\xBF\xBD"},            // the pair split by another character
      {L"\xD834\xD834\xDD1E", "\xEF\xBF\xBD\xF0\x9D\x84\x9E"},    // a lone one, then a whole pair
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(toUtf8(c.bad), std::nullopt);
    EXPECT_EQ(toUtf8(L"<" + c.bad + L">"), std::nullopt);
    EXPECT_EQ(shownUtf8(L"<" + c.bad + L">"), "<" + c.shown + ">");
  }
}

TEST(WinText, LongTextsConvertWholeAndOneBadByteAnywhereRefusesThemWhole) {
  const std::string text = longText(300'000);  // 3 MB of UTF-8
  const auto wide = toWide(text);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->size(), 300'000u * 5);  // a, é, € one unit each; 𝄞 two
  EXPECT_EQ(toUtf8(*wide), std::optional<std::string>(text));

  for (std::size_t at : {std::size_t{0}, text.size() / 2, text.size()}) {
    std::string bad = text;
    bad.insert(at, "\xFF");
    EXPECT_EQ(toWide(bad), std::nullopt) << at;
    std::wstring badWide = *wide;
    badWide.insert(std::min(at, badWide.size()), 1, L'\xDC00');
    EXPECT_EQ(toUtf8(badWide), std::nullopt) << at;
  }
}

TEST(WinText, SystemTextIsTheSystemsSentenceTrimmedOrTheCode) {
  const std::string missing = systemText(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(missing.empty());
  EXPECT_EQ(missing.find_first_of("\r\n"), std::string::npos) << missing;
  EXPECT_NE(missing.back(), ' ');
  EXPECT_EQ(lastError("open the pipe", ERROR_FILE_NOT_FOUND).text(), "open the pipe: " + missing + " (2)");
  // A code the system has no words for is still named.
  EXPECT_EQ(systemText(0x2000DEAD), "winapi error #536927917");
}

// A variable holding a lone surrogate could not reach a child as it is: it is left out, not mended
// into a different value; the rest of the environment stays.
TEST(WinText, AnEnvironmentEntryThatIsNotTextIsLeftOutWhole) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"STATION_WIN_TEXT_LONE", L"x\xD800y"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"STATION_WIN_TEXT_FINE", L"caf\u00E9"));
  const std::vector<std::string> env = base::processEnvironment();
  SetEnvironmentVariableW(L"STATION_WIN_TEXT_LONE", nullptr);
  SetEnvironmentVariableW(L"STATION_WIN_TEXT_FINE", nullptr);
  auto named = [&](std::string_view prefix) {
    return std::count_if(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(prefix); });
  };
  EXPECT_EQ(named("STATION_WIN_TEXT_LONE="), 0);
  EXPECT_EQ(std::count(env.begin(), env.end(), "STATION_WIN_TEXT_FINE=caf\xC3\xA9"), 1);
}

}  // namespace
}  // namespace winplat
