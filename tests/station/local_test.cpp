/*
 * Checks the guards around the station's effects on the machine: link registration, opening pages
 * and mail, and the choice of data folder. Registration goes out through the replaceable
 * `writeScheme` hook, so a capture object takes its place and the tests compare rows instead of
 * changing the registry. The page and mail tests feed in refused input alone, so they expect no
 * program to start.
 */
#include "station/local.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/processes.hpp"

namespace station {
namespace {

// `saved` is initialised before the constructor body replaces the global hook, and the destructor
// puts it back. The lambda holds `this`, so the object must stay where it was built.
struct SchemeCapture {
  std::vector<std::vector<SchemeValue>> writes;
  decltype(writeScheme) saved = writeScheme;
  SchemeCapture() {
    writeScheme = [this](const std::vector<SchemeValue>& v) {
      writes.push_back(v);
      return base::Error();
    };
  }
  ~SchemeCapture() { writeScheme = saved; }
};

TEST(RegisterURLScheme, WritesTheFourValuesInOrder) {
  SchemeCapture cap;
  ASSERT_TRUE(RegisterURLScheme("C:\\Users\\d\\AppData\\Local\\Programs\\T\\TamselVazeDealerStation.exe").ok());
  // Registering again must write the same full set of rows.
  ASSERT_TRUE(RegisterURLScheme("C:\\Users\\d\\AppData\\Local\\Programs\\T\\TamselVazeDealerStation.exe").ok());
  ASSERT_EQ(cap.writes.size(), 2u);
  EXPECT_EQ(cap.writes[0], cap.writes[1]);
  const auto& v = cap.writes[0];
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0], (SchemeValue{"Software\\Classes\\tamsel-tech", "", "URL:Tamsel Vaze"}));
  EXPECT_EQ(v[1], (SchemeValue{"Software\\Classes\\tamsel-tech", "URL Protocol", ""}));
  EXPECT_EQ(v[2].Value, "\"C:\\Users\\d\\AppData\\Local\\Programs\\T\\TamselVazeDealerStation.exe\",0");
  EXPECT_EQ(v[3].Key, "Software\\Classes\\tamsel-tech\\shell\\open\\command");
  EXPECT_EQ(v[3].Value, "\"C:\\Users\\d\\AppData\\Local\\Programs\\T\\TamselVazeDealerStation.exe\" --focus \"%1\"");
}

TEST(RegisterURLScheme, RefusesUnusablePaths) {
  SchemeCapture cap;
  // The explicit length 10 keeps the embedded NUL; without it the string would end at `C:\a`, an
  // ordinary path.
  for (std::string path : {std::string(""), std::string("C:\\a\"b.exe"), std::string("C:\\a\0b.exe", 10)}) {
    EXPECT_EQ(RegisterURLScheme(path).text(), "no program path to register the tamsel-tech link for");
  }
  EXPECT_TRUE(cap.writes.empty());
}

TEST(OpenInBrowser, OnlyWebPages) {
  for (const char* url : {"HTTPS://example.org", "file:///etc/passwd", "javascript:alert(1)", "", " https://x"}) {
    EXPECT_EQ(OpenInBrowser(url).text(), "not a web page") << url;
  }
}

TEST(OpenMail, OnlyAPlainAddress) {
  for (const char* address : {"", "support", "@tamsel-vaze.example", "support@", "support@localhost",
                              "support@.example", "a b@tamsel-vaze.example", "support@tamsel-vaze.example?cc=x",
                              "mailto:support@tamsel-vaze.example", "support@tamsel-vaze.example\n",
                              "sup@port@tamsel-vaze.example", "support@tamsel_vaze.example"}) {
    EXPECT_EQ(OpenMail(address).text(), "not an e-mail address") << address;
  }
}

TEST(DataDir, FallsBackToTheConfigFolderAndIsNeverRelative) {
  using testing_support::ScopedEnv;
  // An empty LOCALAPPDATA counts as unset.
  ScopedEnv local("LOCALAPPDATA", "");
  auto dir = DataDir();
  ASSERT_TRUE(dir.ok()) << dir.error().text();
  EXPECT_EQ(*dir, std::filesystem::path(platform::userConfigDir()) / "Tamsel Vaze" / "Vozuvi Rozevav");
#ifdef _WIN32
  const char* full = "C:\\L";
  ScopedEnv config("APPDATA", "");
#else
  const char* full = "/l";
  ScopedEnv config("XDG_CONFIG_HOME", ""), home("HOME", "");
#endif
  {
    // The relative value lasts until the closing brace, so the next check sees the empty one
    // again.
    ScopedEnv relative("LOCALAPPDATA", "relative");
    EXPECT_FALSE(DataDir().ok()) << "a relative LOCALAPPDATA and no configuration folder gave " << DataDir()->string();
  }
  EXPECT_FALSE(DataDir().ok());
  ScopedEnv set("LOCALAPPDATA", full);
  ASSERT_TRUE(DataDir().ok());
  EXPECT_EQ(*DataDir(), std::filesystem::path(full) / "Tamsel Vaze" / "Vozuvi Rozevav");
}

}  // namespace
}  // namespace station
