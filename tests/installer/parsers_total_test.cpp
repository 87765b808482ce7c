// Every parser answers any text: random mixes of the words the parsers look for, stray bytes and
// very long outputs. Each answer is also held to what it promises.
#include <gtest/gtest.h>

#include <random>

#include "installer/device.hpp"
#include "installer/parsers.hpp"

namespace installer {
namespace {

using namespace std::string_view_literals;

// The NUL entry needs the `sv` suffix: built from a plain literal, the view would stop at the NUL
// and be empty.
const std::string_view kTokens[] = {
    "\n", "\r\n", "\r", " ", "  ", "\t", "", "\0"sv, "\xff", "\xe2\x80\x94", ":", "/", ".", ",", "[", "]", "{", "}",
    "\"", "=", "-", "+", "0", "1", "2", "7", "99999999999999999999", "List of devices attached", "* daemon",
    "adb server", "emulator-5554", "ABC123", "device", "unauthorized", "model:", "device:", "transport_id:3",
    "Success", "Failure", "Error", "versionName=", "signatures=", "signatures:[", "PackageSignatures{",
    "a1b2c3d4", "DN:", "CN=Android Debug", "CN=Quarlo Zevaved", "User 0:", "User 10:", "installed=true",
    "enabled=", "disabledComponents:", "com.example.HomeActivity", "package:", "tamselphone",
    "com.quarlo.zvt", "Device Owner:", "allow", "deny", "No operations", "Accounts:", "result=", "data=\"",
};

// Joins up to 40 pieces, and a count of zero gives the empty text. The count runs downwards, so
// stray bytes come at 40, 30, 20 and 10, and a text of fewer than ten pieces has none.
std::string randomText(std::mt19937& rng) {
  std::uniform_int_distribution<int> count(0, 40);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kTokens) - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string text;
  for (int n = count(rng); n > 0; --n) {
    std::size_t i = pick(rng);
    if (n % 10 == 0) {
      text += static_cast<char>(byte(rng));  // every tenth piece a stray byte
    } else {
      text += kTokens[i];
    }
  }
  return text;
}

// The dot is listed three times among twelve parts, so a quarter of the draws are separators. That
// yields many readable multi-part versions next to broken ones such as `1..2`.
std::string randomVersion(std::mt19937& rng) {
  const char* parts[] = {"0", "1", "2", "10", "007", ".", ".", ".", "+", "-", " ", "x"};
  std::uniform_int_distribution<int> count(0, 7);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(parts) - 1);
  std::string v;
  for (int n = count(rng); n > 0; --n) v += parts[pick(rng)];
  return v;
}

bool hasSpace(std::string_view s) { return s.find_first_of(" \t\r\n\v\f") != std::string_view::npos; }

// Runs the parsers over one text. Results cast to void are there to show that the call returns;
// the others must also keep a property that holds whatever the input was.
void checkAll(const std::string& text) {
  // Gives the size instead of the text, which can be megabytes long or hold unprintable bytes.
  SCOPED_TRACE(::testing::Message() << "input of " << text.size() << " bytes");
  for (const Device& d : ParseDevices(text)) {
    EXPECT_FALSE(d.Serial.empty() || d.State.empty() || hasSpace(d.Serial) || hasSpace(d.State));
    EXPECT_FALSE(d.Serial.starts_with("emulator-"));
  }
  Verdict install = InstallSucceeded(text);
  // A success carries no detail and a failure must explain itself, so the two flags have to agree.
  EXPECT_EQ(install.pass, install.detail.empty());
  std::string version = ParseVersionName(text);
  // An empty version is fine. A non-empty one must come from a single line and have no white space
  // in front.
  EXPECT_FALSE(version.find('\n') != std::string::npos || (!version.empty() && hasSpace(version.substr(0, 1))));
  EXPECT_FALSE(parsePackageSigner(text, "a1b2c3d4").detail.empty());
  for (const std::string& s : currentSignatures(text)) EXPECT_FALSE(s.empty() || s.find(',') != std::string::npos);
  (void)ParseSignerDN(text);
  (void)packageDisabled(text);
  (void)componentDisabled(text, "com.example/.HomeActivity");
  (void)componentDisabled(text, text);
  for (const std::string& name : ParseTamselPackages(text, {"com.quarlo.zvt"})) {
    EXPECT_TRUE(name == "com.quarlo.zvt" || name.find("tamselphone") != std::string::npos) << name;
  }
  Verdict owner = ParseDeviceOwner(text, "com.quarlo.zvt");
  if (owner.pass) {
    EXPECT_NE(owner.detail.find("com.quarlo.zvt"), std::string::npos);
  }
  EXPECT_FALSE(ParseAppop(text).detail.empty());
  // -1 is the marker for unreadable, so anything lower would be a misread number.
  EXPECT_GE(ParseAccountCount(text), -1);
  (void)firstLineContaining(text, "Success");
  if (ParseBroadcastResult(text)) {
    EXPECT_NE(text.find("result="), std::string::npos);
  }
  if (auto data = ParseBroadcastData(text)) {
    EXPECT_FALSE(data->empty() || data->find('"') != std::string::npos);
  }
  (void)CompareVersion(text, text);
}

TEST(ParsersTotal, RandomOutputs) {
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 rng(20240611);
  for (int i = 0; i < 20000; ++i) checkAll(randomText(rng));
}

TEST(ParsersTotal, VersionOrderIsConsistent) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string a = randomVersion(rng), b = randomVersion(rng);
    auto va = splitVersion(a), vb = splitVersion(b);
    Verdict ab = CompareVersion(a, b), ba = CompareVersion(b, a);
    // If either text is unreadable, neither direction may pass, whichever side the bad one is on.
    if (!va.ok() || !vb.ok()) {
      EXPECT_FALSE(ab.pass || ba.pass) << a << " | " << b;
      continue;
    }
    std::vector<std::int64_t> x = *va, y = *vb;
    // Pads both lists with zeros to the longer length, x first because y then copies its size. For
    // `2` and `2.0.1` this compares {2, 0, 0} with {2, 0, 1}.
    x.resize(std::max(x.size(), y.size()));
    y.resize(x.size());
    if (x == y) {
      EXPECT_TRUE(ab.pass && ba.pass) << a << " | " << b;
    } else {
      // For unequal versions exactly one direction passes; both or neither would mean the order
      // contradicts itself.
      EXPECT_NE(ab.pass, ba.pass) << a << " | " << b;
    }
  }
}

TEST(ParsersTotal, LongOutputs) {
  // Several megabytes of the shapes that would make a careless scan quadratic or deep.
  const std::size_t n = std::size_t{1} << 21;
  // A run of newlines gives about two million empty lines, which is costly if each line triggers a
  // fresh scan of the rest.
  checkAll(std::string(n, '\n'));
  checkAll(std::string(n, ' ') + "Accounts:");
  std::string blankLines;
  for (std::size_t i = 0; i < n / 2; ++i) blankLines += " \n";
  checkAll(blankLines);
  // Each `result=` is followed by a minus and no digit, so the text is full of places where a
  // match starts and fails.
  std::string results;
  while (results.size() < n) results += "result=-,data=\"";
  checkAll(results);
  // The text opens a bracket in each round but holds no closing one, so a search for it runs to
  // the end.
  std::string lists;
  while (lists.size() < n) lists += "  disabledComponents:\n    x\n[";
  checkAll(lists);
  // The count must still be found after a million blank lines.
  EXPECT_EQ(ParseAccountCount(blankLines + "Accounts: 3"), 3);
}

}  // namespace
}  // namespace installer
