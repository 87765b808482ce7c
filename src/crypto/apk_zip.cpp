#include "crypto/apk_zip.hpp"

#include "base/text.hpp"
#include "crypto/apk_bytes.hpp"
#include "crypto/inflate.hpp"

namespace crypto::apk {

namespace {

constexpr std::uint32_t kEocdMagic = 0x06054b50;
constexpr std::uint32_t kCentralMagic = 0x02014b50;
constexpr std::uint32_t kLocalMagic = 0x04034b50;
constexpr std::size_t kEocdSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxComment = 0xffff;

}  // namespace

base::Result<ZipLayout> findLayout(std::string_view apk) {
  if (apk.size() < kEocdSize) return base::Error("the file is too short to be an APK");
  // Most APKs have no comment: look at the last 22 bytes first, then scan back.
  std::size_t last = apk.size() - kEocdSize;
  // The comment length is a 16-bit field, so the record can start at most 65535 bytes before the
  // last possible place. A 100-byte file gives last = 78 and stop = 0.
  std::size_t stop = last > kMaxComment ? last - kMaxComment : 0;
  std::optional<std::size_t> found;
  // Decrementing inside the test lets an unsigned counter visit offset 0 and still end the loop.
  for (std::size_t at = last + 1; at-- > stop;) {
    // The magic number alone could also occur inside a comment. In a 1000-byte file a match at 968
    // counts only if its comment length is 1000 - 968 - 22 = 10.
    if (le32(apk, at) == kEocdMagic && le16(apk, at + 20) == apk.size() - at - kEocdSize) {
      found = at;
      break;
    }
  }
  if (!found) return base::Error("the file is not a ZIP archive (no end of central directory)");
  ZipLayout layout;
  layout.eocdOffset = *found;
  layout.entryCount = le16(apk, *found + 10);
  layout.cdSize = le32(apk, *found + 12);
  layout.cdOffset = le32(apk, *found + 16);
  if (layout.cdOffset == 0xffffffff || layout.cdSize == 0xffffffff || layout.entryCount == 0xffff) {
    return base::Error("ZIP64 APKs are not supported");
  }
  if (le16(apk, *found + 4) != 0 || le16(apk, *found + 6) != 0 ||
      le16(apk, *found + 8) != layout.entryCount) {
    return base::Error("multi-part ZIP archives are not supported");
  }
  // Both terms were read as 32 bits and are added in 64, so the sum cannot wrap. Equality also
  // proves that the directory lies inside the file, which the substr in readEntries needs.
  if (layout.cdOffset + layout.cdSize != layout.eocdOffset) {
    return base::Error("the ZIP central directory does not end where the end record starts");
  }
  return layout;
}

base::Result<std::vector<ZipEntry>> readEntries(std::string_view apk, const ZipLayout& layout) {
  std::string_view cd = apk.substr(layout.cdOffset, layout.cdSize);
  // A record takes at least 46 bytes, so 460 bytes hold no more than 10. Checking this first keeps
  // a false count from driving the reserve below.
  if (layout.entryCount > cd.size() / kCentralSize) {
    return base::Error("the ZIP central directory is shorter than its entry count says");
  }
  std::vector<ZipEntry> entries;
  entries.reserve(layout.entryCount);
  std::size_t at = 0;
  for (std::size_t i = 0; i < layout.entryCount; ++i) {
    // The subtraction cannot wrap: `at` grows only by records already found to fit.
    if (cd.size() - at < kCentralSize || le32(cd, at) != kCentralMagic) {
      return base::Error(base::cat("ZIP central directory record ", i + 1, " is damaged"));
    }
    ZipEntry e;
    e.flags = le16(cd, at + 8);
    e.method = le16(cd, at + 10);
    e.compressedSize = le32(cd, at + 20);
    e.size = le32(cd, at + 24);
    std::size_t nameLen = le16(cd, at + 28);
    std::size_t extraLen = le16(cd, at + 30);
    std::size_t commentLen = le16(cd, at + 32);
    e.localOffset = le32(cd, at + 42);
    std::size_t record = kCentralSize + nameLen + extraLen + commentLen;
    if (cd.size() - at < record) {
      return base::Error(base::cat("ZIP central directory record ", i + 1, " runs past its end"));
    }
    e.name.assign(cd.substr(at + kCentralSize, nameLen));
    if (e.compressedSize == 0xffffffff || e.size == 0xffffffff || e.localOffset == 0xffffffff) {
      return base::Error("ZIP64 APKs are not supported");
    }
    entries.push_back(std::move(e));
    at += record;
  }
  return entries;
}

base::Result<std::string> readEntry(std::string_view apk, const ZipLayout& layout, const ZipEntry& entry,
                                    std::uint64_t limit) {
  auto fault = [&](std::string_view what) {
    return base::Error(base::cat("ZIP entry ", base::quote(entry.name), ": ", what));
  };
  if (entry.flags & 1) return fault("encrypted entries are not supported");
  std::uint64_t end = layout.cdOffset;
  if (entry.localOffset > end || end - entry.localOffset < kLocalSize ||
      le32(apk, entry.localOffset) != kLocalMagic) {
    return fault("its local header is missing or damaged");
  }
  std::uint64_t nameLen = le16(apk, entry.localOffset + 26);
  std::uint64_t extraLen = le16(apk, entry.localOffset + 28);
  std::uint64_t dataAt = entry.localOffset + kLocalSize + nameLen + extraLen;
  if (dataAt > end || end - dataAt < entry.compressedSize) return fault("its data runs past the archive's entries");
  if (apk.substr(entry.localOffset + kLocalSize, nameLen) != entry.name) {
    return fault("its local header names another file");
  }
  if (entry.size > limit) return fault(base::cat("it is larger than ", limit, " bytes"));
  std::string_view data = apk.substr(dataAt, entry.compressedSize);
  if (entry.method == 0) {
    if (entry.compressedSize != entry.size) return fault("its stored size and its size differ");
    return std::string(data);
  }
  // Android inflates whatever is not stored, whatever method number the entry names.
  base::Result<std::string> out = inflateRaw(data, entry.size);
  if (!out.ok()) return fault(out.error().text());
  return out;
}

}  // namespace crypto::apk
