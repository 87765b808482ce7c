/*
 * Feeds the package parsers captured or hand-written phone output and compares each answer with
 * the expected value. Two constants serve as real-looking samples for several tests: one has the
 * newer `signatures:[...]` form, the other carriage returns and the older bare bracket. Most tests
 * are tables whose rows change one detail of the text, so a row's label states the rule it pins.
 * The parsers take plain strings, so no phone or adb is involved and the tests may run in any
 * order.
 */
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "installer/parsers.hpp"

namespace installer {
namespace {

// "dumpsys package com.quarlo.tamselphone" of an Android 11 phone, cut to the lines around what
// the parsers read.
const std::string kAndroid11 =
    "Activity Resolver Table:\n"
    "  Non-Data Actions:\n"
    "      android.intent.action.MAIN:\n"
    "        5c1d0e2 com.quarlo.tamselphone/.MainActivity filter 8a3b1c4\n"
    "\n"
    "Key Set Manager:\n"
    "  [com.quarlo.tamselphone]\n"
    "      Signing KeySets: 61\n"
    "\n"
    "Packages:\n"
    "  Package [com.quarlo.tamselphone] (3f2a9b1):\n"
    "    userId=10147\n"
    "    pkg=Package{7e1c2d0 com.quarlo.tamselphone}\n"
    "    codePath=/data/app/~~Q1w2e3r4==/com.quarlo.tamselphone-Zx9y8w7v==\n"
    "    versionCode=2100 minSdk=26 targetSdk=30\n"
    "    versionName=2.10.0\n"
    "    splits=[base]\n"
    "    apkSigningVersion=2\n"
    "    flags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ALLOW_BACKUP ]\n"
    "    timeStamp=2023-04-11 10:21:33\n"
    "    installerPackageName=null\n"
    "    signatures=PackageSignatures{9c8d7e6 version:2, signatures:[a1b2c3d4], past signatures:[]}\n"
    "    installPermissionsFixed=true\n"
    "    requested permissions:\n"
    "      android.permission.CALL_PHONE\n"
    "    User 0: ceDataInode=131203 installed=true hidden=false suspended=false distractionFlags=0 "
    "stopped=false notLaunched=false enabled=0 instant=false virtual=false\n"
    "      gids=[3003]\n"
    "      runtime permissions:\n"
    "        android.permission.READ_CONTACTS: granted=true, flags=[ USER_SET ]\n"
    "      disabledComponents:\n"
    "        com.quarlo.tamselphone.SetupActivity\n"
    "    User 10: ceDataInode=0 installed=false hidden=false suspended=false distractionFlags=0 "
    "stopped=true notLaunched=true enabled=0 instant=false virtual=false\n";

// The same from an Android 8.1 phone through Windows adb: carriage returns, older formats.
const std::string kAndroid8 =
    "Packages:\r\n"
    "  Package [com.quarlo.zvt] (4d1e0f2):\r\n"
    "    userId=10088\r\n"
    "    versionCode=31 minSdk=26 targetSdk=27\r\n"
    "    versionName=1.4\r\n"
    "    signatures=PackageSignatures{4e5f6a7 [a1b2c3d4]}\r\n"
    "    User 0: ceDataInode=40112 installed=true hidden=false suspended=false stopped=false "
    "notLaunched=false enabled=3 instant=false\r\n"
    "      disabledComponents:\r\n"
    "        com.quarlo.zvt.HomeActivity\r\n";

// The line is trimmed before the prefix is looked for, which is why the indented samples match
// while `oldversionName=9` is skipped. The value then runs to the end of the line and is trimmed
// too, dropping the carriage return of the older sample. An absent line and a blank value both
// give "", so the result alone can't tell them apart.
TEST(ParseVersionName, TakesTheFirstVersionNameLine) {
  struct Case {
    const char* what;
    std::string text, want;
  } cases[] = {
      {"Android 11", kAndroid11, "2.10.0"},
      {"Android 8 with carriage returns", kAndroid8, "1.4"},
      {"not installed: dumpsys lists no package", "Dexopt state:\n\nCompiler stats:\n", ""},
      {"empty output", "", ""},
      {"updated system app: the installed copy comes first",
       "    versionName=3.1\n  Hidden system packages:\n    versionName=1.0\n", "3.1"},
      {"value is trimmed, may be empty", "versionName=  \t\n", ""},
      {"must begin the trimmed line", "    oldversionName=9\n  versionName=2\n", "2"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the streamed label
  // tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(ParseVersionName(c.text), c.want) << c.what;
}

// The first `signatures=` line decides when there is one: a single current entry equal to the
// release value passes, even second in the list as in `[3c1e7f2a, a1b2c3d4]`. Past signatures
// don't count, so a build whose release key appears there alone fails. An empty or missing list
// has its own message. Without a `signatures=` line the certificate name is judged instead, and
// then a debug signer is reported as unreadable rather than by its name.
TEST(PackageSigner, JudgesTheCurrentSignaturesAgainstTheReleaseValue) {
  // The expected detail quotes the signature found, so this text fits just the rows whose current
  // list is exactly `3c1e7f2a`.
  const std::string kUnknown =
      "signed by a key we do not recognise (3c1e7f2a) — a debug-signed phone needs a factory "
      "reset; there is no other route";
  struct Case {
    const char* what;
    std::string text;
    Verdict want;
  } cases[] = {
      {"Android 11 release build", kAndroid11, {true, "signed by Tamsel Vaze (a1b2c3d4)"}},
      {"Android 8 form", kAndroid8, {true, "signed by Tamsel Vaze (a1b2c3d4)"}},
      {"debug build",
       "    signatures=PackageSignatures{9c8d7e6 version:2, signatures:[3c1e7f2a], past signatures:[]}\n",
       {false, kUnknown}},
      {"release key only among the past signatures",
       "signatures=PackageSignatures{1 version:3, signatures:[3c1e7f2a], past signatures:[a1b2c3d4 flags: 17]}",
       {false, kUnknown}},
      {"one of several current signatures",
       "signatures=PackageSignatures{1 version:2, signatures:[3c1e7f2a, a1b2c3d4], past signatures:[]}",
       {true, "signed by Tamsel Vaze (a1b2c3d4)"}},
      {"several unknown ones are all named",
       "signatures=PackageSignatures{1 [3c1e7f2a,  5e6f7a8b ]}",
       {false, "signed by a key we do not recognise (3c1e7f2a, 5e6f7a8b) — a debug-signed phone needs "
               "a factory reset; there is no other route"}},
      {"empty list", "signatures=PackageSignatures{9c8d7e6 version:0, signatures:[], past signatures:[]}",
       {false, "the phone reported no signature for this app"}},
      {"no bracket at all", "signatures=PackageSignatures{9c8d7e6}",
       {false, "the phone reported no signature for this app"}},
      {"compared exactly, not by prefix or case",
       "signatures=PackageSignatures{1 [a1b2c3d4e, A1B2C3D4]}",
       {false, "signed by a key we do not recognise (a1b2c3d4e, A1B2C3D4) — a debug-signed phone needs "
               "a factory reset; there is no other route"}},
      {"only the first signatures line counts",
       "signatures=PackageSignatures{1 [3c1e7f2a]}\nsignatures=PackageSignatures{2 [a1b2c3d4]}\n",
       {false, kUnknown}},
      {"no signatures line: the signer's name decides",
       "Signer #1:\n  Certificate DN: CN=Quarlo Zevaved, OU=Phones, O=Quarlo\n",
       {true, "Certificate DN: CN=Quarlo Zevaved, OU=Phones, O=Quarlo"}},
      {"no signatures line and a debug signer",
       "Certificate DN: C=US, O=Android, CN=Android Debug\n",
       {false, "could not read who signed the installed app from this phone"}},
      {"not installed", "", {false, "could not read who signed the installed app from this phone"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parsePackageSigner(c.text, "a1b2c3d4"), c.want) << c.what;
}

// A blank release value must fail closed, or a build configured without one would accept phones it
// can't vouch for.
TEST(PackageSigner, AnEmptyReleaseValueMatchesNothing) {
  EXPECT_FALSE(parsePackageSigner("signatures=PackageSignatures{1 [a1b2c3d4]}", "").pass);
  // Both pieces around the comma are blank after trimming and are dropped. Were they kept as "",
  // they would equal the empty release value and the check would pass.
  EXPECT_FALSE(parsePackageSigner("signatures=PackageSignatures{1 [ , ]}", "").pass);
}

// The first line containing `DN:` decides alone: in the two-line row the accepted name comes
// second and the verdict is still a failure quoting the first line. `Issuer:` holds no `DN:`, so
// that row counts as unreadable. The detail is the trimmed line, with the factory reset advice
// added for the debug certificate but not for some other signer.
TEST(ParseSignerDN, JudgesTheCommonName) {
  struct Case {
    std::string text;
    Verdict want;
  } cases[] = {
      {"x\n  Signer DN: CN=Quarlo Zevaved, O=Quarlo\r\n", {true, "Signer DN: CN=Quarlo Zevaved, O=Quarlo"}},
      {"DN: C=US, O=Android, CN=Android Debug",
       {false, "DN: C=US, O=Android, CN=Android Debug  — this phone needs a factory reset; there is no other route"}},
      {"DN: CN=Someone Else\nDN: CN=Quarlo Zevaved", {false, "DN: CN=Someone Else"}},
      {"Issuer: CN=Quarlo Zevaved", {false, "could not read who signed the installed app"}},
      {"", {false, "could not read who signed the installed app"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseSignerDN(c.text), c.want) << c.text;
}

// The newer form is found by its inner `signatures:[` and the older one by the bracket inside
// `PackageSignatures{`. Reading must stop at the first closing bracket, otherwise `c` from the
// past list would be taken for a current signature.
TEST(Signatures, SplitOnlyTheCurrentList) {
  using V = std::vector<std::string>;
  EXPECT_EQ(currentSignatures("signatures=PackageSignatures{9 version:3, signatures:[a, b], past signatures:[c]}"),
            (V{"a", "b"}));
  EXPECT_EQ(currentSignatures("signatures=PackageSignatures{9 [a]}"), (V{"a"}));
  EXPECT_EQ(currentSignatures("signatures=[a]"), V{});  // neither form
  // Takes the text between the first `[` and the `]` after it, splits it at commas, trims the
  // pieces and drops blank ones. Here ` a ,, b , ` gives four pieces, of which `a` and `b` remain;
  // the second bracket pair is ignored.
  EXPECT_EQ(splitBracket("x [ a ,, b , ] [c]"), (V{"a", "b"}));
  EXPECT_EQ(splitBracket("[   ]"), V{});
  EXPECT_EQ(splitBracket("] ["), V{});  // no closing bracket after the opening one
  EXPECT_EQ(splitBracket("no brackets"), V{});
}

// States 2, 3 and 4 count as disabled, 0 and 1 as enabled. The number must be read whole, since a
// prefix match would turn 22 into 2. A line decides if it belongs to user 0, has `installed=true`
// and carries a state; lines lacking one of these are passed over and the search goes on.
TEST(PackageDisabled, ReadsUserZerosEnabledState) {
  // Builds a line that already satisfies the user and installed conditions, so a row varies just
  // the state. Rows about another user or a missing install must spell out the full line.
  auto user0 = [](std::string rest) { return "    User 0: ceDataInode=1 installed=true " + rest + "\n"; };
  struct Case {
    const char* what;
    std::string text;
    bool want;
  } cases[] = {
      {"enabled (default)", kAndroid11, false},
      {"disabled by user, Android 8 with carriage returns", kAndroid8, true},
      {"disabled", user0("stopped=false enabled=2 instant=false"), true},
      {"disabled until used", user0("enabled=4"), true},
      {"explicitly enabled", user0("enabled=1"), false},
      {"a value that only starts with 2", user0("enabled=22"), false},
      {"another user's state does not count",
       "    User 10: ceDataInode=0 installed=true enabled=2\n", false},
      {"user 0 without the app installed does not count",
       "    User 0: ceDataInode=0 installed=false enabled=2\n", false},
      {"a user 0 line without a state does not decide; the next one does",
       user0("hidden=false") + user0("enabled=3"), true},
      {"the first deciding line wins", user0("enabled=0") + user0("enabled=2"), false},
      {"empty output", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(packageDisabled(c.text), c.want) << c.what;
}

// The component is split at the slash and a class starting with a dot gets the package put before
// it: `com.example/.HomeActivity` becomes `com.example.HomeActivity`. That name must equal a whole
// entry under a `disabledComponents:` heading. Without a slash, or with nothing after it, the
// answer is false; otherwise `com.example/` might match an entry reading `com.example`.
TEST(ComponentDisabled, FindsTheClassInADisabledList) {
  const std::string home = "com.example/.HomeActivity";
  // Entries belong to a list while they are indented deeper than its heading. A line that ends one
  // list has to be examined again as a possible heading: with two headings at two spaces, the
  // second closes the first list and opens its own, and skipping it would lose the entry below.
  struct Case {
    const char* what;
    std::string text, component;
    bool want;
  } cases[] = {
      {"short class name expanded", "      disabledComponents:\n        com.example.HomeActivity\n", home, true},
      {"full class name", "      disabledComponents:\n        com.example.HomeActivity\n",
       "com.example/com.example.HomeActivity", true},
      {"Android 8 with carriage returns", kAndroid8, "com.quarlo.zvt/.HomeActivity", true},
      {"other components only", kAndroid11, "com.quarlo.tamselphone/.MainActivity", false},
      {"listed after another",
       "      disabledComponents:\n        com.example.Setup\n        com.example.HomeActivity\n", home, true},
      {"the list ends at a blank line",
       "      disabledComponents:\n        com.example.Setup\n\n        com.example.HomeActivity\n", home, false},
      {"the list ends at a line that is not deeper",
       "      disabledComponents:\n        com.example.Setup\n      enabledComponents:\n"
       "        com.example.HomeActivity\n",
       home, false},
      {"enabled, not disabled", "      enabledComponents:\n        com.example.HomeActivity\n", home, false},
      {"tabs count as indentation", "\tdisabledComponents:\n\t\tcom.example.HomeActivity\n", home, true},
      {"a later user's list is read too",
       "    User 0: installed=true\n      disabledComponents:\n        com.example.Other\n"
       "    User 10: installed=true\n      disabledComponents:\n        com.example.HomeActivity\n",
       home, true},
      {"the list's own heading may follow the end of another list at once",
       "  disabledComponents:\n    com.example.Other\n  disabledComponents:\n    com.example.HomeActivity\n",
       home, true},
      {"a class name must match whole", "  disabledComponents:\n    com.example.HomeActivity2\n", home, false},
      {"no slash in the component", "  disabledComponents:\n    com.example.HomeActivity\n",
       "com.example.HomeActivity", false},
      {"empty class part matches nothing", "  disabledComponents:\n    com.example\n", "com.example/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(componentDisabled(c.text, c.component), c.want) << c.what;
}

// A name is kept when it contains `tamselphone` or equals one of the extra names passed in.
// Nothing is sorted or merged, so a package listed twice comes back twice.
TEST(ParseTamselPackages, KeepsOurNamesInListedOrder) {
  using V = std::vector<std::string>;
  const std::string listing =
      "package:com.android.phone\r\n"
      "package:com.quarlo.tamselphone\r\n"
      "package:com.android.cts.tamselphone\r\n"
      "package:com.quarlo.zvt\r\n"
      "package:android.zevaved.cts\r\n"
      "package:com.quarlo.tamselphone\r\n";
  // The extra name here also matches by its text, yet each line yields at most one entry.
  // `com.quarlo.zvt` is dropped because it fits neither rule.
  EXPECT_EQ(ParseTamselPackages(listing, {"com.quarlo.tamselphone"}),
            (V{"com.quarlo.tamselphone", "com.android.cts.tamselphone", "com.quarlo.tamselphone"}));
  // The extra name appears at its place in the listing, before the repeated last entry, rather
  // than at the end.
  EXPECT_EQ(ParseTamselPackages(listing, {"android.zevaved.cts"}),
            (V{"com.quarlo.tamselphone", "com.android.cts.tamselphone", "android.zevaved.cts",
               "com.quarlo.tamselphone"}));
  // Extra names match whole; "tamselphone" matches anywhere.
  EXPECT_EQ(ParseTamselPackages("package:com.quarlo.zvt.helper\npackage:xtamselphonex\n", {"com.quarlo.zvt"}),
            (V{"xtamselphonex"}));
  // Only "package:" lines count, and a bare one names nothing.
  EXPECT_EQ(ParseTamselPackages("Package:com.quarlo.tamselphone\n  package:\npackage:\r\n"
                                "Error: java.lang.SecurityException: tamselphone\n",
                                {""}),
            V{});
  EXPECT_EQ(ParseTamselPackages("", {"com.quarlo.tamselphone"}), V{});
}

}  // namespace
}  // namespace installer
