/*
 * Turns the printed output of an adb install into a Verdict, a success flag with a detail that
 * explains a refusal. A refusal line decides first, wherever it stands, and only without one does
 * a Success line count. With neither, the install counts as failed and the trimmed output becomes
 * the detail, or a fixed sentence if there was only white space.
 */
#include <gtest/gtest.h>

#include "installer/parsers.hpp"

namespace installer {
namespace {

TEST(InstallSucceeded, JudgesAdbInstallOutput) {
  struct Case {
    const char* what;
    // A verdict word counts at the start of a line, after any indentation: "\tFailure [...]\r\n"
    // is a refusal, while "note: an Error or Failure would be listed here" is not, so the Success
    // after it stands.
    std::string output;
    // The detail is the first refusal line without its indentation and line end. From "adb: failed
    // to install <path>: Failure [...]" only the part from "Failure" on is kept, which drops the
    // local path; if that line has no such part, as with "cmd: Can't find service: package", it is
    // kept whole.
    Verdict want;
  } cases[] = {
      {"streamed install on Windows", "Performing Streamed Install\r\nSuccess\r\n", {true, ""}},
      {"legacy push install",
       "tamsel.apk: 1 file pushed, 0 skipped. 38.2 MB/s (5242880 bytes in 0.131s)\n"
       "\tpkg: /data/local/tmp/tamsel.apk\nSuccess\n",
       {true, ""}},
      {"refusal line", "Failure [INSTALL_FAILED_VERSION_DOWNGRADE]",
       {false, "Failure [INSTALL_FAILED_VERSION_DOWNGRADE]"}},
      {"refusal line, indented, Windows line end", "Performing Streamed Install\r\n\tFailure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\r\n",
       {false, "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]"}},
      {"a refusal wins over Success elsewhere", "Success\nFailure [INSTALL_FAILED_ABORTED: User rejected permissions]\n",
       {false, "Failure [INSTALL_FAILED_ABORTED: User rejected permissions]"}},
      {"first of several error lines",
       "Error: Unable to open file: /sdcard/x.apk\r\nConsider using a file under /data/local/tmp/\r\n"
       "Error: Can't open file: /sdcard/x.apk\r\n",
       {false, "Error: Unable to open file: /sdcard/x.apk"}},
      {"adb 29+ words the refusal on standard error: the phone's words are the detail",
       "Performing Streamed Install\nadb: failed to install /tmp/q/tamsel-phone-lg-42.apk: Failure "
       "[INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES: Existing package com.quarlo.tamselphone "
       "signatures do not match newer version; ignoring!]\n",
       {false,
        "Failure [INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES: Existing package com.quarlo.tamselphone "
        "signatures do not match newer version; ignoring!]"}},
      {"adb 29+ on Windows, the verdict after an old Success of another split",
       "Success\r\nadb: failed to install C:\\Users\\d\\AppData\\Local\\Temp\\quarlo-installer-9\\zvt-part-com-quarlo-zvt.apk: "
       "Failure [INSTALL_FAILED_VERSION_DOWNGRADE: Downgrade detected: Update version code 14 is older than current 52]\r\n",
       {false, "Failure [INSTALL_FAILED_VERSION_DOWNGRADE: Downgrade detected: Update version code 14 is older than current 52]"}},
      {"adb 29+ refusal without the package manager's words",
       "adb: failed to install /tmp/q/push-lg.apk: cmd: Can't find service: package\n",
       {false, "adb: failed to install /tmp/q/push-lg.apk: cmd: Can't find service: package"}},
      {"adb's own errors on standard error", "adb: error: failed to get feature set: device offline\n",
       {false, "adb: error: failed to get feature set: device offline"}},
      {"a phone gone before the install", "error: device 'E4610X' not found\n", {false, "error: device 'E4610X' not found"}},
      {"an exception without a verdict word", "Exception occurred while executing 'install':\n"
       "java.lang.SecurityException: Permission Denial\n",
       {false, "Exception occurred while executing 'install':\njava.lang.SecurityException: Permission Denial"}},
      {"empty output", "", {false, "adb said nothing at all"}},
      {"white space only", " \r\n\t\n", {false, "adb said nothing at all"}},
      {"a verdict word counts only at the start of a line",
       "note: an Error or Failure would be listed here\nSuccess\n", {true, ""}},
  };
  // Comparing whole Verdicts checks the detail as well as the flag, so a change in the wording of
  // a refusal fails here too.
  for (const Case& c : cases) EXPECT_EQ(InstallSucceeded(c.output), c.want) << c.what;
}

}  // namespace
}  // namespace installer
