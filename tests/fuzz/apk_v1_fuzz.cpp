// The JAR signature (v1): the manifest, the signature file, the signature block and one signed
// file, which the target packs into a ZIP of stored entries so that the fuzzer works on the texts
// themselves rather than on compressed bytes. Pieces are separated by "\n--\n".
#include <array>

#include "crypto/apk_schemes.hpp"
#include "crypto/apk_zip.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

// The standard ZIP CRC-32, worked out bit by bit without a table. The term 0u - (c & 1u) is all
// ones or all zeros, so the polynomial is applied only when the bit shifted out was set. Empty
// data gives 0.
std::uint32_t crc32(std::string_view data) {
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Appends the lowest byte first, as ZIP wants it: 0x04034b50 in 4 bytes becomes 50 4b 03 04, which
// starts with "PK".
void le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Holds views only, so the texts behind them must outlive the call that packs them.
struct File {
  std::string_view name;
  std::string_view data;
};

// Builds the local entries and the central directory side by side, then joins them and adds the
// end record. Both headers take size and checksum from the same values, so they cannot disagree.
std::string zipOf(const std::vector<File>& files) {
  std::string zip, dir;
  for (const File& f : files) {
    // Taken before the header is appended, since the directory must point at the start of this
    // entry.
    const auto offset = static_cast<std::uint32_t>(zip.size());
    const std::uint32_t crc = crc32(f.data);
    const auto n = static_cast<std::uint32_t>(f.data.size());
    const auto nameLen = static_cast<std::uint32_t>(f.name.size());
    le(zip, 0x04034b50, 4), le(zip, 20, 2), le(zip, 0, 2), le(zip, 0, 2), le(zip, 0, 4), le(zip, crc, 4);
    // Compressed and uncompressed size are the same because the entries are stored.
    le(zip, n, 4), le(zip, n, 4), le(zip, nameLen, 2), le(zip, 0, 2);
    zip.append(f.name).append(f.data);
    le(dir, 0x02014b50, 4), le(dir, 20, 2), le(dir, 20, 2), le(dir, 0, 2), le(dir, 0, 2), le(dir, 0, 4);
    le(dir, crc, 4), le(dir, n, 4), le(dir, n, 4), le(dir, nameLen, 2), le(dir, 0, 2), le(dir, 0, 2);
    le(dir, 0, 2), le(dir, 0, 2), le(dir, 0, 4), le(dir, offset, 4);
    dir.append(f.name);
  }
  // Must be read before the directory is appended, or it would point past its start.
  const auto dirOffset = static_cast<std::uint32_t>(zip.size());
  zip += dir;
  le(zip, 0x06054b50, 4), le(zip, 0, 2), le(zip, 0, 2);
  le(zip, static_cast<std::uint32_t>(files.size()), 2), le(zip, static_cast<std::uint32_t>(files.size()), 2);
  le(zip, static_cast<std::uint32_t>(dir.size()), 4), le(zip, dirOffset, 4), le(zip, 0, 2);
  return zip;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t minSdk = in.byte();
  std::string_view manifest = in.piece();
  std::string_view sf = in.piece();
  std::string_view block = in.piece();
  std::string_view file = in.takeAll();
  const std::string apkBytes = zipOf({{"res/raw/hello.txt", file},
                                      {"META-INF/EC.SF", sf},
                                      {"META-INF/EC.EC", block},
                                      {"META-INF/MANIFEST.MF", manifest}});
  auto layout = crypto::apk::findLayout(apkBytes);
  // The ZIP is built here from fixed names, so failing to read it back is a bug whatever the
  // input, not a refusal to tolerate.
  fuzz::require(layout.ok(), "the packed ZIP has a layout");
  auto entries = crypto::apk::readEntries(apkBytes, *layout);
  fuzz::require(entries.ok() && entries->size() == 4, "the packed ZIP lists its four files");
  // Maps the byte to API levels 1 to 40: 0 gives 1, 39 gives 40, and 40 gives 1 again.
  auto chains = crypto::apk::verifyV1(apkBytes, *layout, *entries, 1 + minSdk % 40, {});
  if (chains.ok()) {
    fuzz::require(chains->size() == 1 && !chains->front().empty(), "the one signer has a certificate");
  } else {
    fuzz::require(!chains.error().text().empty(), "a refused JAR signature says why");
  }
  return 0;
}
