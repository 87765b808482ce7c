#pragma once
// Values that reach the phone's shell. adb joins the arguments of "adb shell" with spaces into one
// command line that the phone's /system/bin/sh reads again, so an argument is never just an
// argument there: a package name with a ";" or a "$(...)" from the service or the phone would run
// on the phone. Every such value is checked against a strict pattern before anything is run, and
// one that fails is refused with an error naming it; nothing is run.
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace installer {

// A word the phone's shell reads as itself: letters, digits and . _ : / + = , @ % -. Every
// argument of every "adb shell" command passes this check (adb_access.hpp, adb.hpp).
base::Error checkShellWord(std::string_view what, std::string_view value);
// adb's serial of a phone: letters, digits and . _ : -, not starting with "-".
base::Error checkSerial(std::string_view serial);
// An Android package name: two or more dot-separated parts, each a letter then letters, digits or _.
base::Error checkPackage(std::string_view package);
// A component "package/class" or "package/.Class": a package name, then a dotted class name.
base::Error checkComponent(std::string_view component);
// A permission name after "android.permission.": capital letters, digits and _.
base::Error checkPermission(std::string_view name);
// Standard, padded Base64 (the keys and signatures the service and the launcher hand over).
base::Error checkBase64(std::string_view what, std::string_view value);
// The service's key ID: letters, digits and . _ -.
base::Error checkKeyID(std::string_view kid);

// "adb -s {serial} shell {args...}" checked: the serial and each argument. The first failure.
base::Error checkShellCommand(std::string_view serial, const std::vector<std::string>& args);

}  // namespace installer
