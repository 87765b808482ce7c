// Everything adb and the phone's own tools print that the installer reads: each parser is total,
// whatever the text, and its answer stays inside the text it was given.
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "installer/device.hpp"
#include "installer/parsers.hpp"

namespace {

bool within(std::string_view part, std::string_view whole) { return whole.find(part) != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  // A short first piece stands for what the caller compares against (a package, a version).
  std::string_view arg = in.piece();
  std::string_view text = in.takeAll();

  (void)installer::InstallSucceeded(text);
  std::string version = installer::ParseVersionName(text);
  fuzz::require(within(version, text), "a version name comes from the dump");
  (void)installer::parsePackageSigner(text, arg);
  (void)installer::ParseSignerDN(text);
  for (const std::string& s : installer::currentSignatures(text)) fuzz::require(within(s, text), "a signature comes from the line");
  for (const std::string& s : installer::splitBracket(text)) {
    fuzz::require(!s.empty() && within(s, text), "a bracket item is a non-empty piece of the text");
  }
  (void)installer::packageDisabled(text);
  (void)installer::componentDisabled(text, arg);
  for (const std::string& p : installer::ParseTamselPackages(text, {std::string(arg)})) {
    fuzz::require(within(p, text), "a listed package comes from the list");
  }
  (void)installer::ParseDeviceOwner(text, arg);
  std::string line = installer::firstLineContaining(text, arg);
  fuzz::require(within(line, text), "the line found is in the text");
  (void)installer::ParseAppop(text);
  fuzz::require(installer::ParseAccountCount(text) >= -1, "an account count is -1 or more");
  (void)installer::ParseBroadcastResult(text);
  if (auto d = installer::ParseBroadcastData(text)) fuzz::require(!d->empty(), "broadcast data is absent or not empty");

  installer::Verdict v = installer::CompareVersion(version, arg);
  fuzz::require(!v.detail.empty(), "a version verdict says why");
  if (auto parts = installer::splitVersion(arg); parts.ok()) {
    fuzz::require(!parts->empty(), "a read version has numbers");
    // A piece may carry a sign ("-1" is a version older than "0"), so nothing is promised of the
    // numbers' sign; what must hold is that a readable version is as new as itself.
    fuzz::require(installer::CompareVersion(arg, arg).pass, "a version is as new as itself");
  }

  for (const installer::Device& d : installer::ParseDevices(text)) {
    fuzz::require(!d.Serial.empty() && within(d.Serial, text), "a listed phone has a serial from the list");
    fuzz::require(d.Serial.find_first_of(" \t\r\n") == std::string::npos, "a serial is one word");
  }
  return 0;
}
