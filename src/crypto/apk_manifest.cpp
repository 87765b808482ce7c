/*
 * Walks the chunks of a binary XML document once, front to back, and picks three version numbers
 * out of the attributes of the manifest and uses-sdk elements. The string pool has to come before
 * the first element, because element names and text values are indexes into it; the resource map
 * turns attribute name indexes into the ids that are compared. Sizes and offsets are checked
 * against the enclosing view before they are used, and a failed check ends the read with an error.
 */
#include "crypto/apk_manifest.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "crypto/apk_bytes.hpp"

namespace crypto::apk {

namespace {

constexpr std::uint16_t kXmlChunk = 0x0003;
constexpr std::uint16_t kStringPool = 0x0001;
constexpr std::uint16_t kResourceMap = 0x0180;
constexpr std::uint16_t kStartElement = 0x0102;
constexpr std::uint16_t kEndElement = 0x0103;
constexpr std::uint32_t kNone = 0xffffffff;
constexpr std::uint32_t kUtf8Flag = 0x100;

// Attributes are recognised by these resource ids, so the text of an attribute's name plays no
// part.
constexpr std::uint32_t kAttrMinSdk = 0x0101020c;
constexpr std::uint32_t kAttrTargetSdk = 0x01010270;
constexpr std::uint32_t kAttrTargetSandbox = 0x0101054c;

constexpr std::uint8_t kTypeString = 0x03;
constexpr std::uint8_t kTypeFirstInt = 0x10;
constexpr std::uint8_t kTypeLastInt = 0x1f;

base::Error malformed(std::string_view what) {
  return base::Error(base::cat("AndroidManifest.xml is not valid binary XML: ", what));
}

class StringPool {
 public:
  // `chunk` is the whole string-pool chunk.
  bool load(std::string_view chunk, std::size_t headerSize) {
    // The fields read below end at byte 24, and the caller has checked that the chunk is at least
    // headerSize long, so the subtraction cannot wrap. Three strings after a 28-byte header need a
    // chunk of at least 40 bytes.
    if (headerSize < 28) return false;
    count_ = le32(chunk, 8);
    utf8_ = (le32(chunk, 16) & kUtf8Flag) != 0;
    std::uint32_t start = le32(chunk, 20);
    if (count_ > (chunk.size() - headerSize) / 4 || start > chunk.size()) return false;
    offsets_ = chunk.substr(headerSize, std::size_t{count_} * 4);
    data_ = chunk.substr(start);
    return true;
  }

  // The string at `index` (ASCII kept, other characters as '?'), or nullopt when out of range.
  [[nodiscard]] std::optional<std::string> at(std::uint32_t index) const {
    if (index >= count_) return std::nullopt;
    // Offsets count from the start of data_, not of the chunk.
    std::size_t off = le32(offsets_, std::size_t{index} * 4);
    if (off > data_.size()) return std::nullopt;
    std::string_view s = data_.substr(off);
    std::string out;
    if (utf8_) {
      // UTF-16 length then UTF-8 length, each one byte or two with the high bit set.
      std::size_t at = 0;
      // The first pass only steps over the UTF-16 length; the second reads the byte count and the
      // text. The bytes 0x81 0x05 give (1 << 8) | 5 = 261.
      for (int i = 0; i < 2; ++i) {
        if (at >= s.size()) return std::nullopt;
        auto b = static_cast<std::uint8_t>(s[at]);
        std::size_t len = b;
        ++at;
        if (b & 0x80) {
          if (at >= s.size()) return std::nullopt;
          len = ((b & 0x7fu) << 8) | static_cast<std::uint8_t>(s[at]);
          ++at;
        }
        if (i == 1) {
          if (len > s.size() - at) return std::nullopt;
          for (char c : s.substr(at, len)) out += (static_cast<unsigned char>(c) < 0x80) ? c : '?';
        }
      }
      return out;
    }
    if (s.size() < 2) return std::nullopt;
    std::size_t len = le16(s, 0);
    std::size_t at = 2;
    // A set high bit means the length takes two units: 0x8001 then 0x0002 is 65538.
    if (len & 0x8000) {
      if (s.size() < 4) return std::nullopt;
      len = ((len & 0x7fff) << 16) | le16(s, 2);
      at = 4;
    }
    if (len > (s.size() - at) / 2) return std::nullopt;
    for (std::size_t i = 0; i < len; ++i) {
      std::uint16_t u = le16(s, at + 2 * i);
      out += u < 0x80 ? static_cast<char>(u) : '?';
    }
    return out;
  }

 private:
  std::uint32_t count_ = 0;
  bool utf8_ = false;
  std::string_view offsets_;
  std::string_view data_;
};

// A preview platform's codename stands for the level released before it.
std::optional<int> codenameLevel(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // Only the first letter counts: M is index 12 and gives 22, and P, past the table, gives 25 + 1
  // = 26.
  char c = name[0];
  if (c < 'A' || c > 'Z') return std::nullopt;
  static constexpr int kByLetter[] = {1, 1, 2, 3, 4, 7, 8, 10, 13, 15, 18, 20, 22, 23, 25};  // A..O
  if (c <= 'O') return kByLetter[c - 'A'];
  return 25 + (c - 'O');
}

}  // namespace

base::Result<ManifestSdk> readManifestSdk(std::string_view axml) {
  if (axml.size() < 8 || le16(axml, 0) != kXmlChunk) return malformed("no XML chunk in file");
  std::size_t headerSize = le16(axml, 2);
  std::size_t total = le32(axml, 4);
  // headerSize <= total <= axml.size() lets the loop below subtract at from total without
  // wrapping. Bytes past total are ignored.
  if (headerSize < 8 || total > axml.size() || headerSize > total) return malformed("bad file header");

  StringPool strings;
  bool haveStrings = false;
  std::string_view resourceIds;
  int depth = 0;
  std::optional<int> minSdk;
  std::optional<int> targetSdk;
  int targetSandbox = 1;

  // Needs an attribute of at least 20 bytes: the value's type sits at byte 15 and its data at 16
  // to 19. For a string the data is a pool index and the text must be a codename, so the text "33"
  // is refused.
  auto intValue = [&](std::string_view attr, const char* what) -> base::Result<int> {
    std::uint8_t type = static_cast<std::uint8_t>(attr[15]);
    std::uint32_t data = le32(attr, 16);
    if (type >= kTypeFirstInt && type <= kTypeLastInt) return static_cast<int>(data);
    if (type == kTypeString) {
      std::optional<std::string> text = strings.at(data);
      if (!text) return malformed(base::cat(what, " names a missing string"));
      if (std::optional<int> level = codenameLevel(*text)) return *level;
      return base::Error(base::cat("AndroidManifest.xml: ", what, " ", base::quote(*text),
                                   " is neither a number nor a platform codename"));
    }
    return base::Error(base::cat("AndroidManifest.xml: ", what, " is not a number"));
  };

  std::size_t at = headerSize;
  while (at < total) {
    if (total - at < 8) return malformed("a chunk is cut short");
    std::uint16_t type = le16(axml, at);
    std::size_t chunkHeader = le16(axml, at + 2);
    std::size_t chunkSize = le32(axml, at + 4);
    // A header of at least 8 bytes means that at grows on each pass, so the loop ends.
    if (chunkHeader < 8 || chunkSize < chunkHeader || chunkSize > total - at) {
      return malformed("a chunk's size is out of range");
    }
    std::string_view chunk = axml.substr(at, chunkSize);
    at += chunkSize;
    if (type == kStringPool) {
      if (!strings.load(chunk, chunkHeader)) return malformed("bad string pool");
      haveStrings = true;
    } else if (type == kResourceMap) {
      resourceIds = chunk.substr(chunkHeader);
    } else if (type == kEndElement) {
      --depth;
    } else if (type == kStartElement) {
      // The root element is at depth 1 and its children at 2, so a uses-sdk nested deeper is
      // passed over.
      ++depth;
      std::string_view body = chunk.substr(chunkHeader);
      if (body.size() < 20 || !haveStrings) return malformed("bad element");
      std::uint32_t ns = le32(body, 0);
      std::optional<std::string> name = strings.at(le32(body, 4));
      std::size_t attrStart = le16(body, 8);
      std::size_t attrSize = le16(body, 10);
      std::size_t attrCount = le16(body, 12);
      if (!name) return malformed("an element names a missing string");
      bool usesSdk = depth == 2 && ns == kNone && *name == "uses-sdk";
      bool manifest = depth == 1 && ns == kNone && *name == "manifest";
      if (!usesSdk && !manifest) continue;
      // The lower bound on attrSize covers the reads up to byte 19 and keeps the divisor from
      // being zero. A 60-byte body with 20-byte attributes starting at 20 holds at most two.
      if (attrSize < 20 || attrStart > body.size() || attrCount > (body.size() - attrStart) / attrSize) {
        return malformed("an element's attributes run past its end");
      }
      for (std::size_t i = 0; i < attrCount; ++i) {
        std::string_view attr = body.substr(attrStart + i * attrSize, attrSize);
        std::uint32_t nameIndex = le32(attr, 4);
        // The resource map runs parallel to the start of the string pool; a name past its end has
        // no id to compare.
        if (nameIndex >= resourceIds.size() / 4) continue;
        std::uint32_t id = le32(resourceIds, std::size_t{nameIndex} * 4);
        if (usesSdk && id == kAttrMinSdk) {
          base::Result<int> v = intValue(attr, "minSdkVersion");
          if (!v.ok()) return v.error();
          // Repeated declarations keep the largest, and never less than 1: 21 then 24 gives 24,
          // while a value with the top bit set turns negative and gives 1.
          minSdk = std::max(minSdk.value_or(1), *v);
        } else if (usesSdk && id == kAttrTargetSdk) {
          base::Result<int> v = intValue(attr, "targetSdkVersion");
          if (!v.ok()) return v.error();
          targetSdk = std::max(targetSdk.value_or(1), *v);
        } else if (manifest && id == kAttrTargetSandbox) {
          base::Result<int> v = intValue(attr, "targetSandboxVersion");
          if (!v.ok()) return v.error();
          targetSandbox = *v;
        }
      }
    }
  }
  ManifestSdk sdk;
  sdk.minSdk = minSdk.value_or(1);
  sdk.targetSdk = targetSdk.value_or(sdk.minSdk);
  sdk.targetSandbox = targetSandbox;
  return sdk;
}

}  // namespace crypto::apk
