#pragma once
// Values supplied with the build: generated from the settings JSON file that the
// STATION_SETTINGS cache variable names at configure time.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace settings {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string_view defaultHost();       // service base URL used when --host is not given
std::string_view macLabel();          // 10-byte label mixed into the installer's MAC key
std::string_view releaseSignature();  // 8-character release signature value
std::string_view dpapiEntropy();      // 43-byte entropy for the saved sign-in
std::string_view supportAddress();
std::string_view faqAddress();
std::string_view endorsement();
const Pairs& sealKeys();             // key ID -> Base64 X25519 public key
const Pairs& rootPins();             // Base64 SPKI SHA-256 -> root name
// App family ("phone_app", "pictures_app", "launcher") -> lowercase hexadecimal SHA-256 of the
// DER certificate that signs every package of that family; empty when the build has none.
const Pairs& expectedCertDigests();

}  // namespace settings
