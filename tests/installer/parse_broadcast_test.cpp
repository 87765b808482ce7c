/*
 * Runs two parsers over the same broadcast output, one for the result code and one for the quoted
 * data. They work independently: either may find its value where the other finds nothing.
 */
#include <gtest/gtest.h>

#include "installer/parsers.hpp"

namespace installer {
namespace {

TEST(Broadcast, ReadsResultCodeAndData) {
  struct Case {
    const char* what;
    std::string text;
    // The first result= followed by a number counts: "result=-, result=x, result=7" gives 7, and
    // "result=2 result=1" gives 2. A number that does not fit an int, such as 99999999999, gives
    // nullopt instead of a cut-off value.
    std::optional<int> code;
    // Data needs its closing quote and at least one character, otherwise it is nullopt. Line feeds
    // inside the quotes are kept, and extras after the closing quote are left out.
    std::optional<std::string> data;
  } cases[] = {
      {"key answer, Windows line ends",
       "Broadcasting: Intent { act=com.quarlo.zvt.GET_PUBLIC_KEY flg=0x400000 "
       "cmp=com.quarlo.zvt/.PubKeyReceiver }\r\nBroadcast completed: result=1, data=\"MIIBIjANBgkq+/==\"\r\n",
       1, "MIIBIjANBgkq+/=="},
      {"empty data is not data", "Broadcast completed: result=1, data=\"\"", 1, std::nullopt},
      {"no receiver answer", "Broadcasting: Intent { act=x flg=0x400000 }\nBroadcast completed: result=0\n", 0,
       std::nullopt},
      {"negative code", "Broadcast completed: result=-1", -1, std::nullopt},
      {"extras after the data",
       "Broadcast completed: result=1, data=\"ok\", extras: Bundle[{sig=abc, kid=k1}]", 1, "ok"},
      {"nothing printed", "", std::nullopt, std::nullopt},
      {"only the intent line", "Broadcasting: Intent { act=x cmp=com.quarlo.zvt/.KeyReceiver (has extras) }",
       std::nullopt, std::nullopt},
      {"a key without digits is passed over", "result=-, result=x, result=7", 7, std::nullopt},
      {"too large for a result code", "Broadcast completed: result=99999999999", std::nullopt, std::nullopt},
      {"only the first number counts", "result=2 result=1", 2, std::nullopt},
      {"unclosed data", "Broadcast completed: result=1, data=\"abc", 1, std::nullopt},
      {"data may hold line feeds", "result=1, data=\"ab\ncd\"", 1, "ab\ncd"},
      {"the first data wins", "data=\"one\" data=\"two\"", std::nullopt, "one"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseBroadcastResult(c.text), c.code) << c.what;
    EXPECT_EQ(ParseBroadcastData(c.text), c.data) << c.what;
  }
}

}  // namespace
}  // namespace installer
