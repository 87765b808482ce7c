/*
 * Checks a guide picture's name, path and bytes by plain tests that touch neither disk nor
 * network.
 */
#include "station/picture_check.hpp"

#include "base/text.hpp"
#include "crypto/digest.hpp"

namespace station {

bool pictureNameValid(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  return true;
}

bool pictureOnThisServer(std::string_view path) {
  if (!base::startsWith(path, "/") || base::startsWith(path, "//")) return false;
  // Unsigned, because with a signed char the bytes from 0x80 up would be negative and fail as
  // controls.
  for (unsigned char c : path) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

base::Error checkPictureBytes(std::string_view bytes, std::string_view sha256Hex) {
  // The size is tested first, so oversized data is refused without being hashed.
  if (bytes.size() > kPictureLimit || crypto::hex(crypto::sha256(bytes)) != base::toLower(std::string(sha256Hex))) {
    return base::Error("the picture is not the one the guide names");
  }
  return base::Error();
}

}  // namespace station
