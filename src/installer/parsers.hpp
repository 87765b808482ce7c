#pragma once
// Pure parsers of what adb and the phone's own tools print.
//
// Each reads the output of one command and returns a fact or a verdict; none does input or
// output or keeps state, and each is total: any text, however odd, gives an answer. "Lines" are
// the text split at each line feed; a trimmed line has its leading and trailing spaces, tabs and
// carriage returns removed. Texts in verdicts are written for the dealer and go into the reports
// the service keeps.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace installer {

// A check's verdict: whether it passed, and one sentence saying why.
struct Verdict {
  bool pass = false;
  std::string detail;
  bool operator==(const Verdict&) const = default;
};

// --- adb install ---------------------------------------------------------------------------

// adb install's output: a "Failure ..." or "Error ..." line fails with that line (even when
// "Success" appears elsewhere); otherwise "Success" anywhere passes.
Verdict InstallSucceeded(std::string_view output);
// Whether the output holds the package manager's own verdict (a "Success" or a refusal line), as
// opposed to progress lines alone ("Performing Streamed Install" and then nothing).
bool InstallVerdictStated(std::string_view output);

// --- dumpsys package {package} -------------------------------------------------------------

// The installed version name ("versionName=" line), or empty when the package is not installed.
std::string ParseVersionName(std::string_view dumpsys);

// Who signed the installed app, against the release signature value of the build (the short
// form in which the phone prints the maker's release key). The second form takes the value,
// for tests.
Verdict parsePackageSigner(std::string_view dumpsys);
Verdict parsePackageSigner(std::string_view dumpsys, std::string_view releaseSignature);

// The first line naming a signer's distinguished name ("DN:"), judged by its common name.
Verdict ParseSignerDN(std::string_view text);

// The current signatures of one "signatures=" line, never the past ones that may follow.
std::vector<std::string> currentSignatures(std::string_view line);
// The comma-separated, non-empty items between the first "[" and the "]" after it.
std::vector<std::string> splitBracket(std::string_view text);

// Whether user 0's copy of the package is installed but switched off (enabled=2, 3 or 4).
bool packageDisabled(std::string_view dumpsys);
// Whether the component ("package/class" or "package/.Class") is in a disabledComponents list.
bool componentDisabled(std::string_view dumpsys, std::string_view component);

// --- pm list packages ----------------------------------------------------------------------

// The listed names that contain "tamselphone" or equal one of the extra names, in the order
// listed, duplicates kept.
std::vector<std::string> ParseTamselPackages(std::string_view output,
                                             const std::vector<std::string>& extraNames);

// --- dumpsys device_policy, appops, dumpsys account ----------------------------------------

// Whether the device owner is the expected package.
Verdict ParseDeviceOwner(std::string_view dumpsys, std::string_view expectedPackage);
// The first (untrimmed) line containing the needle, or the whole text when none does.
std::string firstLineContaining(std::string_view text, std::string_view needle);
// "appops get {package} REQUEST_INSTALL_PACKAGES": may the app install updates?
Verdict ParseAppop(std::string_view output);
// The number of accounts on the phone (first "Accounts: N"), or -1 when it cannot be read.
int ParseAccountCount(std::string_view dumpsys);

// --- am broadcast --------------------------------------------------------------------------

// The receiver's result code ("result=N"), or nullopt when none was printed.
std::optional<int> ParseBroadcastResult(std::string_view output);
// The receiver's result data (data="..."), or nullopt when it is absent or empty.
std::optional<std::string> ParseBroadcastData(std::string_view output);

// --- versions ------------------------------------------------------------------------------

// Whether the installed version is the needed one or newer, numerically part by part;
// the detail reads "{installed} (needs {needed} or newer)".
Verdict CompareVersion(std::string_view installed, std::string_view needed);
// The numbers of a dotted version ("2.10.3"); an error for an empty or unreadable text.
base::Result<std::vector<std::int64_t>> splitVersion(std::string_view version);

}  // namespace installer
