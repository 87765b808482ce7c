/*
 * Checks the parsers that decide whether a phone is ready for setup: who owns the device, whether
 * the install permission is granted and how many accounts exist. Each test passes fixed text
 * straight to one parser and compares the full answer, including the detail shown for a verdict.
 * Much of the tables is about telling a real "no" from output that couldn't be read, as the two
 * call for different messages or values.
 */
#include <gtest/gtest.h>

#include "installer/parsers.hpp"

namespace installer {
namespace {

// "dumpsys device_policy" of an Android 13 phone owned by the launcher.
const std::string kOwned =
    "Current Device Policy Manager state:\n"
    "  Immutable state:\n"
    "    mHasFeature=true\n"
    "    mIsWatch=false\n"
    "  Device Owner: \n"
    "    admin=ComponentInfo{com.quarlo.zvt/com.quarlo.zvt.ZvtAdminReceiver}\n"
    "    name=\n"
    "    package=com.quarlo.zvt\n"
    "    isOrganizationOwnedDevice=true\n"
    "    User ID: 0\n"
    "\n"
    "  Enabled Device Admins (User 0, provisioningState: 3):\n"
    "    com.quarlo.zvt/.ZvtAdminReceiver:\n";

// The same phone before setup: admins may be listed, but there is no owner.
const std::string kNoOwner =
    "Current Device Policy Manager state:\r\n"
    "  Immutable state:\r\n"
    "    mHasFeature=true\r\n"
    "  Enabled Device Admins (User 0, provisioningState: 0):\r\n"
    "    com.quarlo.zvt/.ZvtAdminReceiver:\r\n";

// Three outcomes are kept apart: no heading, a heading without the expected package nearby, and a
// match. The search covers the heading line and the five after it, and the detail is the first
// line there that names the package, trimmed. An admin listed elsewhere doesn't make an owner,
// which is what the sample without the heading shows.
TEST(ParseDeviceOwner, LooksForThePackageNearTheHeading) {
  // The heading and then `n` lines of which the last names the package.
  auto packageOnLine = [](int n) {
    std::string text = "  Device Owner:\n";
    // Adds n - 1 fillers, so the package lands n lines below the heading. With n = 5 there are
    // four fillers and it sits on the block's sixth line, just inside; n = 6 pushes it out.
    for (int i = 1; i < n; ++i) text += "    filler" + std::to_string(i) + "\n";
    return text + "    package=com.quarlo.zvt\n";
  };
  struct Case {
    const char* what;
    std::string text, expected;
    Verdict want;
  } cases[] = {
      {"owned by the launcher", kOwned, "com.quarlo.zvt",
       {true, "admin=ComponentInfo{com.quarlo.zvt/com.quarlo.zvt.ZvtAdminReceiver}"}},
      {"owned by another program", kOwned, "com.quarlo.tamselphone",
       {false, "a device owner is set, but it is not our app"}},
      {"no owner", kNoOwner, "com.quarlo.zvt", {false, "no device owner is set on this phone"}},
      {"empty output", "", "com.quarlo.zvt", {false, "no device owner is set on this phone"}},
      {"sixth line of the block (fifth after the heading)", packageOnLine(5), "com.quarlo.zvt",
       {true, "package=com.quarlo.zvt"}},
      {"seventh line is past the block", packageOnLine(6), "com.quarlo.zvt",
       {false, "a device owner is set, but it is not our app"}},
      {"package on the heading line itself", "Device Owner: com.quarlo.zvt\r\n", "com.quarlo.zvt",
       {true, "Device Owner: com.quarlo.zvt"}},
      {"heading at the end of the text", "  Device Owner:", "com.quarlo.zvt",
       {false, "a device owner is set, but it is not our app"}},
      {"an empty package is never ours", kOwned, "", {false, "a device owner is set, but it is not our app"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDeviceOwner(c.text, c.expected), c.want) << c.what;
}

// The line comes back untouched, with its indentation and carriage return, because the text is cut
// at `\n` alone. A caller that shows it must trim it. When nothing matches, the whole text is
// returned so that the phone's own words aren't lost.
TEST(FirstLineContaining, GivesTheLineOrTheWholeText) {
  EXPECT_EQ(firstLineContaining("a\n  b Success\r\nc Success", "Success"), "  b Success\r");
  EXPECT_EQ(firstLineContaining("no match\nhere", "Success"), "no match\nhere");
  EXPECT_EQ(firstLineContaining("", "x"), "");
}

// `allow` passes in either case of letters, but a `deny` anywhere overrides it: the two-line row
// allows at uid level, denies below and fails. "No operations" passes because the mode is simply
// unset. Other modes and errors fail with the trimmed answer as detail, and a blank answer gets
// its own message.
TEST(ParseAppop, ReadsTheInstallPermissionMode) {
  struct Case {
    std::string text;
    Verdict want;
  } cases[] = {
      {"REQUEST_INSTALL_PACKAGES: allow", {true, "REQUEST_INSTALL_PACKAGES: allow"}},
      {"REQUEST_INSTALL_PACKAGES: allow; time=+1d3h2m ago\r\n",
       {true, "REQUEST_INSTALL_PACKAGES: allow; time=+1d3h2m ago"}},
      {"No operations.", {true, "not set either way (counts as allowed on this handset)"}},
      {"No operations.\r\n", {true, "not set either way (counts as allowed on this handset)"}},
      {"REQUEST_INSTALL_PACKAGES: default", {false, "REQUEST_INSTALL_PACKAGES: default"}},
      {"REQUEST_INSTALL_PACKAGES: deny; rejectTime=+3m2s ago", {false, "REQUEST_INSTALL_PACKAGES: deny; rejectTime=+3m2s ago"}},
      {"REQUEST_INSTALL_PACKAGES: ignore", {false, "REQUEST_INSTALL_PACKAGES: ignore"}},
      {"Uid mode: REQUEST_INSTALL_PACKAGES: allow\nREQUEST_INSTALL_PACKAGES: deny",
       {false, "Uid mode: REQUEST_INSTALL_PACKAGES: allow\nREQUEST_INSTALL_PACKAGES: deny"}},
      {"REQUEST_INSTALL_PACKAGES: ALLOW", {true, "REQUEST_INSTALL_PACKAGES: ALLOW"}},
      {"", {false, "the phone answered nothing"}},
      {" \r\n", {false, "the phone answered nothing"}},
      {"Error: Unknown operation string: REQUEST_INSTALL_PACKAGES",
       {false, "Error: Unknown operation string: REQUEST_INSTALL_PACKAGES"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseAppop(c.text), c.want) << c.text;
}

// -1 means the count couldn't be read, and it must stay distinct from 0, which states that the
// phone has no accounts. A label that isn't followed by digits doesn't end the search: in
// `Accounts:\nAccounts: 5` the white space is skipped, a letter is met, and the next line then
// supplies 5. A number too big for the result gives -1 instead of a wrapped value.
TEST(ParseAccountCount, ReadsTheFirstAccountsLine) {
  struct Case {
    const char* what;
    std::string text;
    int want;
  } cases[] = {
      {"one Google account",
       "User UserInfo{0:Owner:c13}:\n  Accounts: 1\n    Account {name=dealer@example.com, type=com.google}\n\n"
       "  Active Sessions: 0\n\n  RegisteredServicesCache: 3 services\n",
       1},
      {"none, Windows line ends", "User UserInfo{0:Owner:13}:\r\n  Accounts: 0\r\n\r\n  Active Sessions: 0\r\n", 0},
      {"the first user's count is read",
       "User UserInfo{0:Owner:c13}:\n  Accounts: 0\nUser UserInfo{10:Work:30}:\n  Accounts: 2\n", 0},
      {"no Accounts line is unreadable, not zero", "User UserInfo{0:Owner:c13}:\n  Active Sessions: 0\n", -1},
      {"empty output", "", -1},
      {"the label must open its line", "  Active Accounts: 2\n", -1},
      {"a line that does not read as a count is passed over", "  Accounts: none\n  Accounts: 3\n", 3},
      {"no negative counts", "Accounts: -1\n", -1},
      {"white space after the label may run over lines", "Accounts:\n\n  4\n", 4},
      {"several blank lines before the line", "\n\n \t\n  Accounts:\t7", 7},
      {"a label with nothing after it, then a good line", "Accounts:\nAccounts: 5\n", 5},
      {"too large to be a count", "Accounts: 99999999999999999999\n", -1},
      {"digits end the number", "Accounts: 12abc\n", 12},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseAccountCount(c.text), c.want) << c.what;
}

}  // namespace
}  // namespace installer
