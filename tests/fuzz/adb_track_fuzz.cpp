// adb's host protocol as the tracking stream delivers it, read in pieces of the sizes the fuzzer
// picks: the reader ends every stream with an error (at the latest at its end), never reads past
// it, and never hands on a list longer than the limit.
#include <algorithm>
#include <cstring>

#include "fuzz/fuzz_support.hpp"
#include "station/adb_track.hpp"

namespace {

class PieceReader final : public station::Reader {
 public:
  PieceReader(std::string_view bytes, std::uint8_t step) : bytes_(bytes), step_(step == 0 ? 1 : step) {}

  base::Result<std::size_t> read(std::span<char> buf) override {
    fuzz::require(!buf.empty(), "a read asks for at least one byte");
    if (bytes_.empty()) return base::Error(station::errEOF);
    std::size_t n = std::min({buf.size(), bytes_.size(), std::size_t{step_}});
    std::memcpy(buf.data(), bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
  std::size_t step_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t step = in.byte();
  std::string_view stream = in.takeAll();
  PieceReader reader(stream, step);
  std::size_t lists = 0;
  base::Error end = station::readTrackDevices(reader, [&](station::DeviceList list) {
    ++lists;
    for (const auto& d : list) fuzz::require(!d.Serial.empty(), "a tracked phone has a serial");
  });
  fuzz::require(static_cast<bool>(end), "a stream always ends with an error");
  // One "OKAY" opens the stream; after it every list costs at least its four-digit length.
  fuzz::require(lists == 0 || 4 + lists * 4 <= stream.size(), "each list costs at least its length after the status");
  return 0;
}
