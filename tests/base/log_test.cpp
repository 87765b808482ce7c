#include "base/log.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace base {
namespace {

TEST(Log, LinesCarryTheLocalDateAndTimeAndOneNewline) {
  std::vector<std::string> lines;
  LogSink old = setLogSink([&](std::string_view line) { lines.emplace_back(line); });
  logLine("station started");
  logLine("already ends\n");
  // Put back before the first ASSERT, which may return early: the sink refers to the local lines
  // and must not outlive it.
  setLogSink(std::move(old));

  ASSERT_EQ(lines.size(), 2u);
  std::smatch m;
  const std::regex shape(R"(^(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) station started\n$)");
  ASSERT_TRUE(std::regex_match(lines[0], m, shape)) << lines[0];
  // A failed conversion to local time would leave the zeroed date 1900/01/00.
  int year = std::stoi(m[1]);
  int month = std::stoi(m[2]);
  int day = std::stoi(m[3]);
  EXPECT_GE(year, 2024);
  EXPECT_TRUE(month >= 1 && month <= 12) << month;
  EXPECT_TRUE(day >= 1 && day <= 31) << day;
  EXPECT_LT(std::stoi(m[4]), 24);
  EXPECT_TRUE(lines[1].ends_with(" already ends\n")) << lines[1];
  // The first newline is also the last character, so none was doubled.
  EXPECT_EQ(lines[1].find('\n'), lines[1].size() - 1);
}

// Outside text cannot forge a line or steer a terminal: an approval address from the service
// carrying a newline, escape sequences or a C1 control stays on its line, escaped.
TEST(Log, ControlCharactersAreWrittenEscaped) {
  std::vector<std::string> lines;
  LogSink old = setLogSink([&](std::string_view line) { lines.emplace_back(line); });
  const std::pair<std::string, std::string> cases[] = {
      {"open https://x.example/a\n2027/01/01 00:00:00 station: signed out", "open https://x.example/a\\n2027/01/01 00:00:00 station: signed out"},
      {"page \x1b[2J\x1b]0;owned\x07 end", "page \\x1b[2J\\x1b]0;owned\\x07 end"},
      {"cr\rtab\tdel\x7f nul" + std::string(1, '\0'), "cr\\rtab\\tdel\\x7f nul\\x00"},
      {"c1 \xC2\x9B" "31m and \xC2\xA0 (no-break space) and \xC3\xA9", "c1 \\u009b31m and \xC2\xA0 (no-break space) and \xC3\xA9"},
      {"ends\n", "ends"},
  };
  for (const auto& [text, _] : cases) logLine(text);
  setLogSink(std::move(old));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].ends_with(" " + cases[i].second + "\n")) << lines[i];
    EXPECT_EQ(lines[i].find('\n'), lines[i].size() - 1) << lines[i];
  }
}

}  // namespace
}  // namespace base
