// Values on their way to the phone's shell: each pattern, and the places every caller meets it.
#include "installer/shell_safety.hpp"

#include <gtest/gtest.h>

#include "installer/adb.hpp"
#include "installer/phone_facts.hpp"
#include "support/scripted_adb.hpp"

namespace installer {
namespace {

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
  for (std::string v : {"cHVi", "YWJjZA==", "YWJjZGU=", "a+/b"}) EXPECT_TRUE(checkBase64("key", v).ok()) << v;
  for (std::string v : {"", "cHV", "cHVi=", "YW=jZA==", "YWJj ZA==", "YWJj;A==", "YWJjZA==="}) {
    EXPECT_FALSE(checkBase64("key", v).ok()) << v;
  }
  EXPECT_EQ(checkPackage("com.a;reboot").text(), "the package name \"com.a;reboot\" cannot be used in a phone command");
  EXPECT_EQ(checkBase64("wrapped key", "a b").text(), "the wrapped key \"a b\" cannot be used in a phone command");
  // A long value is cut short in the message.
  std::string shown = checkKeyID(std::string(200, ';')).text();
  EXPECT_LT(shown.size(), 140u);
}

TEST(ShellSafety, EveryShellCommandIsCheckedBeforeAdbRuns) {
  testing_support::ScriptedAdb adb;
  adb.on("-s E4610X shell dumpsys package com.quarlo.zvt", "versionName=1.4\n");
  base::Ctx ctx = base::Context::background();

  AdbOutput refused = shell(adb, ctx, "E4610X", {"dumpsys", "package", "com.quarlo.zvt;reboot"});
  EXPECT_EQ(refused.err.text(), "the value \"com.quarlo.zvt;reboot\" cannot be used in a phone command");
  EXPECT_EQ(shell(adb, ctx, "E4610X;reboot", {"getprop"}).err.text(),
            "the phone serial \"E4610X;reboot\" cannot be used in a phone command");
  EXPECT_EQ(shell(adb, ctx, "E4610X", {"am", ""}).err.text(), "the value \"\" cannot be used in a phone command");
  auto version = InstalledVersion(adb, ctx, "E4610X", "com.quarlo.zvt && reboot");
  EXPECT_FALSE(version.ok());
  Device d{"E4610X|reboot", "device"};
  EXPECT_FALSE(Describe(adb, ctx, d).ok());
  EXPECT_TRUE(adb.calls().empty());

  EXPECT_EQ(*InstalledVersion(adb, ctx, "E4610X", "com.quarlo.zvt"), "1.4");
  EXPECT_EQ(adb.calls().size(), 1u);

  // The extracted tool refuses the same way, before it would look for adb at all.
  ADB tool;
  EXPECT_EQ(tool.Shell(ctx, "E4610X", {"pm", "grant", "$(reboot)"}).err.text(),
            "the value \"$(reboot)\" cannot be used in a phone command");
  EXPECT_EQ(tool.Shell(ctx, "E4610X", {"pm", "list"}).err.text(), "adb was not extracted");
  EXPECT_EQ(tool.ShellStdin(ctx, "-x", "exit\n").err.text(), "the phone serial \"-x\" cannot be used in a phone command");
}

}  // namespace
}  // namespace installer
