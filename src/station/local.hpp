#pragma once
// The station's small footprint on the computer: the per-user data folder, the "tamsel-tech" link
// scheme, the machine identity sent at pairing, and opening a page in the dealer's browser.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace station {

// One registry value of the link scheme, under HKEY_CURRENT_USER.
struct SchemeValue {
  std::string Key;
  std::string Name;  // empty for the key's default value
  std::string Value;

  bool operator==(const SchemeValue&) const = default;
};

// The four values that make tamsel-tech links start this program with --focus and the link.
std::vector<SchemeValue> schemeValues(const std::string& programPath);

// Writes the scheme values in order. Replaceable for tests; on Windows it is
// writeSchemeToRegistry, elsewhere it fails with "the tamsel-tech link is only registered on Windows".
extern std::function<base::Error(const std::vector<SchemeValue>&)> writeScheme;

base::Error RegisterURLScheme(const std::string& programPath);
// Creates each key (and missing parents) under HKEY_CURRENT_USER and sets the value as REG_SZ;
// stops at the first failure, keeping what was written before it.
base::Error writeSchemeToRegistry(const std::vector<SchemeValue>& values);

// LOCALAPPDATA, or the user's configuration folder when that is empty, + "Tamsel Vaze/Vozuvi Rozevav".
// Not created here. A root that is empty or not a full path is passed over: the sign-in must
// never land in whatever folder the program was started from. Without either it fails with
// "this user has no folder for Tamsel Vaze's data (LOCALAPPDATA and the configuration folder are
// not set)".
base::Result<std::filesystem::path> DataDir();
// The guide picture cache when the client is given no folder: LOCALAPPDATA, or the user's cache
// folder when that is empty, + "Tamsel Vaze/Vozuvi Rozevav/pictures". Not created here.
std::filesystem::path DefaultPictureDir();
// The machine's identity, or "" when it cannot be read.
std::string MachineID();
// Opens an http:// or https:// page in the user's browser without waiting for it.
base::Error OpenInBrowser(const std::string& url);
// Opens a new e-mail to the address in the user's mail program, without waiting for it. Only a
// plain address (letters, digits and ._%+- around one "@", a dot in the domain) is handed on:
// anything else, such as "?" fields, would let the link say more than the address.
base::Error OpenMail(std::string_view address);

// Platform pieces behind the functions above.
namespace platform {
std::string userConfigDir();  // "" when unknown
std::string localAppData();   // LOCALAPPDATA as UTF-8, "" when unset
std::string machineID();
base::Error startBrowser(const std::string& url);
}  // namespace platform

}  // namespace station
