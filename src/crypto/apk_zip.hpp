#pragma once
// The ZIP structure of an APK held in memory: where its central directory and end record lie,
// its entries, and the uncompressed bytes of one entry.
//
// Every offset and size comes from the file and is checked against the file before use. ZIP64
// is not read (a ZIP64 APK is refused), nor are encrypted entries. Like Android's own ZIP reader,
// every compression method other than stored (0) is read as deflated.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace crypto::apk {

// Limits on what one APK may ask of the verifier.
inline constexpr std::size_t kMaxEntries = 65535;                    // a ZIP without ZIP64
inline constexpr std::uint64_t kMaxEntryBytes = std::uint64_t{256} << 20;  // uncompressed, per entry

struct ZipLayout {
  std::uint64_t cdOffset = 0;  // start of the central directory
  std::uint64_t cdSize = 0;
  std::uint64_t eocdOffset = 0;  // start of the end-of-central-directory record
  std::uint16_t entryCount = 0;
};

struct ZipEntry {
  std::string name;
  std::uint16_t method = 0;  // 0 stored; anything else is read as deflated
  std::uint16_t flags = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;  // uncompressed
  std::uint64_t localOffset = 0;
};

// Finds the end record (the last one whose comment reaches exactly to the end of the file) and
// checks that the central directory lies before it, ending where it starts.
base::Result<ZipLayout> findLayout(std::string_view apk);

// The central directory's entries, in directory order.
base::Result<std::vector<ZipEntry>> readEntries(std::string_view apk, const ZipLayout& layout);

// The uncompressed bytes of an entry, whose data must lie before the central directory. At most
// `limit` bytes are produced: a larger declared size is an error before anything is allocated.
base::Result<std::string> readEntry(std::string_view apk, const ZipLayout& layout, const ZipEntry& entry,
                                    std::uint64_t limit = kMaxEntryBytes);

}  // namespace crypto::apk
