// The APK verifier's pieces one by one, each reached without the file around it having to be
// whole: the ZIP end record and central directory, each entry's data (stored or deflated), the
// signing block before the directory, and the binary AndroidManifest.xml.
#include "crypto/apk_manifest.hpp"
#include "crypto/apk_schemes.hpp"
#include "crypto/apk_zip.hpp"
#include "fuzz/fuzz_support.hpp"

namespace apk = crypto::apk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (auto sdk = apk::readManifestSdk(bytes); sdk.ok()) {
    fuzz::require(sdk->minSdk >= 1 && sdk->targetSdk >= 1, "declared levels are at least 1");
  }

  auto layout = apk::findLayout(bytes);
  if (!layout.ok()) return 0;
  fuzz::require(layout->cdOffset + layout->cdSize == layout->eocdOffset, "the directory ends at the end record");
  fuzz::require(layout->eocdOffset < size, "the end record is inside the file");

  auto entries = apk::readEntries(bytes, *layout);
  if (entries.ok()) {
    fuzz::require(entries->size() <= apk::kMaxEntries, "no more entries than a ZIP holds");
    constexpr std::uint64_t kLimit = 1 << 20;
    for (const apk::ZipEntry& e : *entries) {
      auto body = apk::readEntry(bytes, *layout, e, kLimit);
      if (!body.ok()) continue;
      fuzz::require(body->size() == e.size, "an entry inflates to its declared size");
      fuzz::require(body->size() <= kLimit, "an entry never goes past the limit");
      if (e.name == "AndroidManifest.xml") (void)apk::readManifestSdk(*body);
    }
  }

  auto block = apk::findSigningBlock(bytes, *layout);
  if (block.ok() && *block) {
    fuzz::require((*block)->start <= layout->cdOffset, "the signing block lies before the directory");
    apk::ContentDigests digests(bytes, *layout, (*block)->start);
    if ((*block)->v3 || (*block)->v31) (void)apk::verifyV3((*block)->v3, (*block)->v31, digests, 1);
    if ((*block)->v2) (void)apk::verifyV2(*(*block)->v2, digests, 1, (*block)->v3.has_value());
  }
  return 0;
}
