// Values on their way to the phone's shell: each pattern, and the places every caller meets it.
#include "installer/shell_safety.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>

#include "base/text.hpp"
#include "installer/adb.hpp"
#include "installer/phone_facts.hpp"
#include "installer/staging.hpp"
#include "support/paths.hpp"
#include "support/phonesim.hpp"
#include "support/scripted_adb.hpp"

namespace installer {
namespace {

// Each check accepts a narrow pattern and refuses the rest, instead of looking for known bad
// characters. The bad lists therefore also hold harmless but malformed values, such as "com..a" or
// a permission in small letters.
TEST(ShellSafety, EachKindOfValueHasItsPattern) {
  using Check = base::Error (*)(std::string_view);
  struct Case {
    const char* what;
    Check check;
    std::vector<std::string> good;
    std::vector<std::string> bad;
  } cases[] = {
      {"serial", checkSerial, {"E4610X", "emulator-5554", "192.168.1.20:5555", "0123456789ABCDEF"},
       {"", "-d", "E46 10", "E4610;reboot", "a$(x)", "a`x`", "a\nb"}},
      {"package", checkPackage, {"com.quarlo.zvt", "android.admin.app", "com.a_b.C9"},
       {"", "com", "com.", ".com.a", "com..a", "com.9a", "com.a;reboot", "com.a b", "-com.a", "com.a/b"}},
      {"component", checkComponent,
       {"com.quarlo.zvt/.ZvtAdminReceiver", "com.example/com.quarlo.zvt.HomeActivity", "com.a.b/C"},
       {"", "com.quarlo.zvt", "com.quarlo.zvt/", "com.quarlo.zvt/.", "/.X", "com.a/.X$Inner", "com.a/.X;reboot",
        "com.a/.X y"}},
      {"permission", checkPermission, {"READ_SMS", "WRITE_SECURE_SETTINGS", "A1"}, {"", "read_sms", "READ SMS", "X;Y"}},
      {"key ID", checkKeyID, {"dev-wrap-2026", "kid_1.2"}, {"", "kid 1", "kid;x", "kid/1"}},
  };
  for (const Case& c : cases) {
    for (const std::string& v : c.good) EXPECT_TRUE(c.check(v).ok()) << c.what << " " << v;
    for (const std::string& v : c.bad) EXPECT_FALSE(c.check(v).ok()) << c.what << " " << v;
  }
  // Base64 comes in groups of four with "=" only at the end. "YWJjZA==" has eight characters and
  // passes, while "cHV" has three, "YWJjZA===" nine, and "YW=jZA==" has padding in the middle.
  for (std::string v : {"cHVi", "YWJjZA==", "YWJjZGU=", "a+/b"}) EXPECT_TRUE(checkBase64("key", v).ok()) << v;
  for (std::string v : {"", "cHV", "cHVi=", "YW=jZA==", "YWJj ZA==", "YWJj;A==", "YWJjZA==="}) {
    EXPECT_FALSE(checkBase64("key", v).ok()) << v;
  }
  EXPECT_EQ(checkPackage("com.a;reboot").text(), "the package name \"com.a;reboot\" cannot be used in a phone command");
  EXPECT_EQ(checkBase64("wrapped key", "a b").text(), "the wrapped key \"a b\" cannot be used in a phone command");
  // A long value is cut short in the message.
  std::string shown = checkKeyID(std::string(200, ';')).text();
  // 200 characters went in, so a message under 140 cannot contain the whole value.
  EXPECT_LT(shown.size(), 140u);
}

TEST(ShellSafety, EveryShellCommandIsCheckedBeforeAdbRuns) {
  testing_support::ScriptedAdb adb;
  // The one command that is given an answer, used further down to show that a good value does get
  // through.
  adb.on("-s E4610X shell dumpsys package com.quarlo.zvt", "versionName=1.4\n");
  base::Ctx ctx = base::Context::background();

  AdbOutput refused = shell(adb, ctx, "E4610X", {"dumpsys", "package", "com.quarlo.zvt;reboot"});
  EXPECT_EQ(refused.err.text(), "the value \"com.quarlo.zvt;reboot\" cannot be used in a phone command");
  EXPECT_EQ(shell(adb, ctx, "E4610X;reboot", {"getprop"}).err.text(),
            "the phone serial \"E4610X;reboot\" cannot be used in a phone command");
  // The words are joined by spaces, so an empty one would vanish from the line and the words after
  // it would move up.
  EXPECT_EQ(shell(adb, ctx, "E4610X", {"am", ""}).err.text(), "the value \"\" cannot be used in a phone command");
  auto version = InstalledVersion(adb, ctx, "E4610X", "com.quarlo.zvt && reboot");
  EXPECT_FALSE(version.ok());
  Device d{"E4610X|reboot", "device"};
  EXPECT_FALSE(Describe(adb, ctx, d).ok());
  // Looked at before the good call below, so it covers all the refusals above.
  EXPECT_TRUE(adb.calls().empty());

  EXPECT_EQ(*InstalledVersion(adb, ctx, "E4610X", "com.quarlo.zvt"), "1.4");
  // One call, made by the good package name.
  EXPECT_EQ(adb.calls().size(), 1u);

  // The extracted tool refuses the same way, before it would look for adb at all.
  ADB tool;
  EXPECT_EQ(tool.Shell(ctx, "E4610X", {"pm", "grant", "$(reboot)"}).err.text(),
            "the value \"$(reboot)\" cannot be used in a phone command");
  // Good words pass the check and reach the next obstacle, the missing adb. Getting this message
  // here and the other one above shows that the check comes first.
  EXPECT_EQ(tool.Shell(ctx, "E4610X", {"pm", "list"}).err.text(), "adb was not extracted");
  EXPECT_EQ(tool.ShellStdin(ctx, "-x", "exit\n").err.text(), "the phone serial \"-x\" cannot be used in a phone command");
}

// What a hostile service, phone or file could hand over, each put at the start, in the middle and
// at the end of a value that is otherwise good.
std::vector<std::string> hostile(const std::string& good) {
  // A zero byte needs the explicit length, since as a plain literal it would be an empty string.
  // The last two pieces are a zero-width space and a no-break space in UTF-8, which are easily
  // missed by eye.
  const std::vector<std::string> pieces = {
      "'", "\"", ";", "$(reboot)", "${IFS}", "`reboot`", "\n", "\r", " ", "\t", "&", "&&", "|", "||", ">", "<",
      "*", "?", "~", "#", "{a,b}", "\\", "!", std::string(1, '\0'), "\xE2\x80\x8B", "\xC2\xA0"};
  std::vector<std::string> out;
  for (const std::string& p : pieces) {
    out.push_back(p + good);
    // Half of the six characters of "E4610X" is three, so ";" gives "E46;10X".
    out.push_back(good.substr(0, good.size() / 2) + p + good.substr(good.size() / 2));
    out.push_back(good + p);
  }
  // Very long, with the harm past what an error message shows.
  out.push_back(std::string(100000, 'a') + ";reboot");
  return out;
}

TEST(ShellSafety, HostileValuesOfEveryKindAreRefused) {
  using Check = std::function<base::Error(std::string_view)>;
  struct Kind {
    const char* what;
    std::string good;
    Check check;
  } kinds[] = {
      {"serial", "E4610X", checkSerial},
      {"package", "com.quarlo.zvt", checkPackage},
      {"component", "com.quarlo.zvt/.ZvtAdminReceiver", checkComponent},
      {"permission", "WRITE_SECURE_SETTINGS", checkPermission},
      {"wrapped key", "YWJjZGVmZ2g=", [](std::string_view v) { return checkBase64("wrapped key", v); }},
      {"key ID", "dev-wrap-2026", checkKeyID},
      {"shell word", "com.quarlo.zvt", [](std::string_view v) { return checkShellWord("value", v); }},
      {"file word", "kyocera", [](std::string_view v) { return checkFileWord("lane", v); }},
  };
  for (const Kind& k : kinds) {
    // The plain value must pass first, or the refusals below would prove nothing about the added
    // pieces.
    ASSERT_TRUE(k.check(k.good).ok()) << k.what;
    for (const std::string& v : hostile(k.good)) {
      base::Error err = k.check(v);
      // The first 60 characters are enough to recognise the value, and keep the very long one out
      // of the test output.
      EXPECT_FALSE(err.ok()) << k.what << " " << base::quote(v.substr(0, 60));
      EXPECT_LT(err.text().size(), 200u);  // the message names the value, cut short
    }
  }
  // A leading "-" would be read as one of adb's own options.
  EXPECT_FALSE(checkSerial("-d").ok());
  EXPECT_FALSE(checkPackage("-com.quarlo.zvt").ok());
  // An empty file word is refused as well; the list above does not contain an empty value.
  EXPECT_FALSE(checkFileWord("lane", "").ok());
}

// Sends the same values through the functions that callers use, first as the serial and then as a
// package name or shell word. Testing the patterns alone would not show that each of these
// functions applies them.
TEST(ShellSafety, HostileValuesNeverReachAdb) {
  testing_support::ScriptedAdb adb;
  base::Ctx ctx = base::Context::background();
  const std::filesystem::path dir = testing_support::tempDir("hostile");
  // Held in an optional so that the staged build can be ended before its folder is deleted.
  std::optional<base::Result<StagedBuild>> staged(StagedBuild::write(dir, "app.apk", "PK\x03\x04 build"));
  ASSERT_TRUE(staged->ok()) << staged->error().text();
  ADB tool;
  for (const std::string& serial : hostile("E4610X")) {
    SCOPED_TRACE(base::quote(serial.substr(0, 60)));
    EXPECT_TRUE(shell(adb, ctx, serial, {"getprop", "ro.serialno"}).err);
    EXPECT_FALSE(installFile(ctx, adb, serial, **staged).ok);
    EXPECT_FALSE(InstalledVersion(adb, ctx, serial, "com.quarlo.zvt").ok());
    EXPECT_TRUE(tool.ShellStdin(ctx, serial, "exit\n").err);
  }
  for (const std::string& value : hostile("com.quarlo.zvt")) {
    SCOPED_TRACE(base::quote(value.substr(0, 60)));
    EXPECT_TRUE(shell(adb, ctx, "E4610X", {"dumpsys", "package", value}).err);
    EXPECT_FALSE(InstalledVersion(adb, ctx, "E4610X", value).ok());
    EXPECT_TRUE(tool.Shell(ctx, "E4610X", {"pm", "path", value}).err);
  }
  // Checked once after both loops: not one of the hostile values led to an adb command.
  EXPECT_EQ(adb.commands(), std::vector<std::string>{});
  // Must come before the folder is removed, so that the staged build does not outlive its files.
  staged.reset();
  std::filesystem::remove_all(dir);
}

// What the checks let through is read by a POSIX shell as the very words that were checked: a
// line made the way adb makes one (the words joined by spaces) prints each word back unchanged,
// and nothing else runs. The phone's shell is mksh; /bin/sh parses these words the same way.
TEST(ShellSafety, AcceptedWordsStayOneWordEachInARealShell) {
#ifdef _WIN32
  GTEST_SKIP() << "no POSIX shell on this system";
#endif
  const std::filesystem::path sh = "/bin/sh";
  if (!std::filesystem::exists(sh)) GTEST_SKIP() << "no POSIX shell on this system";
  const std::string alphabet = "abcxyzABCXYZ0189._:/+=,@%-";
  // The fixed seed gives the same words on each run, so a failure can be repeated.
  std::mt19937 rng(15);
  // Words with a meaning elsewhere: options with a leading "-", printf's own "%s" and "%%", and
  // "a=b", which could be an assignment at the start of a line.
  std::vector<std::string> words = {"com.quarlo.zvt/.ZvtAdminReceiver", "YWJjZA==", "a+/b", "E4610X", "-n", "--es",
                                    "%s", "%%", "a=b", "user@host:1", "1,2", "/data/local/tmp/x"};
  for (int i = 0; i < 300; ++i) {
    // Lengths run from 1 to 24 characters, so there are no empty words.
    std::string w(1 + rng() % 24, 'a');
    for (char& c : w) c = alphabet[rng() % alphabet.size()];
    words.push_back(w);
  }
  // Checked before the line is run, so the shell is given nothing that the check would have
  // refused.
  for (const std::string& w : words) ASSERT_TRUE(checkShellWord("value", w).ok()) << w;
  // printf uses its format again for each further word, so one command prints them all in
  // brackets. The words come after the format, where "-n" is no longer read as an option and "%s"
  // is plain text.
  const std::string line = "printf '[%s]\\n' " + base::join(words, " ");
  testing_support::phonesim::Output out = testing_support::phonesim::runProgram(sh, {"-c", line});
  ASSERT_EQ(out.exitCode, 0) << out.err;
  std::string want;
  for (const std::string& w : words) want += "[" + w + "]\n";
  // A word that was split would add a pair of brackets, and one that was expanded would change its
  // text, so either would break the comparison.
  EXPECT_EQ(out.out, want);
}

}  // namespace
}  // namespace installer
