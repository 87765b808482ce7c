#include "station/screen/picture_check.hpp"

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
  for (unsigned char c : path) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

base::Error checkPictureBytes(std::string_view bytes, std::string_view sha256Hex) {
  if (bytes.size() > kPictureLimit || crypto::hex(crypto::sha256(bytes)) != base::toLower(std::string(sha256Hex))) {
    return base::Error("the picture is not the one the guide names");
  }
  return base::Error();
}

base::Error checkPictureSize(std::string_view bytes) {
  // The signature, then the IHDR chunk: its length (13), its type, width and height (big-endian).
  constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  constexpr std::string_view kHeader("\0\0\0\x0dIHDR", 8);
  const base::Error refused("the picture is not one this program shows");
  if (bytes.size() < 24 || bytes.substr(0, 8) != kSignature || bytes.substr(8, 8) != kHeader) return refused;
  auto word = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  const std::uint32_t width = word(16), height = word(20);
  if (width == 0 || height == 0 || width > kPictureSideMost || height > kPictureSideMost) return refused;
  return base::Error();
}

}  // namespace station
