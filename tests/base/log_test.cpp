/*
 * Captures log lines through a replacement sink and checks their shape: date, time, message and
 * exactly one newline, whether or not the caller supplied it.
 */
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

}  // namespace
}  // namespace base
