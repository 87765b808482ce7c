/*
 * Runs one adb shell command per fact and trims the printed text or hands it to a parser. Describe
 * fills the caller's device; the other functions return what they read. An adb failure goes back
 * to the caller as an error, except in phoneSerial, which turns it into an empty text.
 */
#include "installer/phone_facts.hpp"

#include "base/text.hpp"
#include "installer/parsers.hpp"
#include "installer/text_scan.hpp"

namespace installer {

base::Error Describe(const AdbRunner& adb, const base::Ctx& ctx, Device& device) {
  if (!device.Usable()) {
    return base::Error(base::cat("handset ", device.Serial, " is ", device.State, ", not ready"));
  }
  // Pairs each property with a pointer to the member it fills, so one loop can read them all and
  // stop at the first failure.
  const std::pair<const char*, std::string Device::*> properties[] = {
      {"ro.product.model", &Device::Model},
      {"ro.product.manufacturer", &Device::Manufacturer},
      {"ro.product.device", &Device::DeviceName},
      {"ro.build.version.release", &Device::AndroidRel},
  };
  for (const auto& [property, field] : properties) {
    AdbOutput out = shell(adb, ctx, device.Serial, {"getprop", property}, describeLimit);
    if (out.err) return out.err;
    device.*field = scan::trim(out.text);
  }
  return {};
}

base::Result<std::string> InstalledVersion(const AdbRunner& adb, const base::Ctx& ctx,
                                           std::string_view serial, std::string_view package) {
  AdbOutput out = shell(adb, ctx, serial, {"dumpsys", "package", std::string(package)}, versionLimit);
  if (out.err) return out.err;
  // An empty text here is a successful answer, kept apart from an adb failure.
  return ParseVersionName(out.text);
}

base::Result<std::vector<std::string>> installedPackages(const AdbRunner& adb, const base::Ctx& ctx,
                                                         std::string_view serial,
                                                         std::string_view package) {
  AdbOutput out = shell(adb, ctx, serial, {"pm", "list", "packages"});
  if (out.err) return out.err;
  return ParseTamselPackages(out.text, {std::string(package)});
}

std::string phoneSerial(const AdbRunner& adb, const base::Ctx& ctx, std::string_view serial) {
  AdbOutput out = shell(adb, ctx, serial, {"getprop", "ro.serialno"});
  if (out.err) return {};
  std::string_view text = scan::trim(out.text);
  // Compared in lower case, so "Unknown" and "UNKNOWN" count as no serial too.
  if (base::toLower(text) == "unknown") return {};
  return std::string(text);
}

}  // namespace installer
