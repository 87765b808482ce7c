#include "crypto/inflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "base/text.hpp"

namespace crypto {

namespace {

// zlib's own words for a damaged stream, in this program's voice.
std::string damage(const z_stream& z) {
  if (z.msg == nullptr) return "the compressed data is damaged";
  return base::cat("the compressed data is damaged (", z.msg, ")");
}

}  // namespace

base::Result<std::string> inflateRaw(std::string_view in, std::size_t size) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return base::Error("the compressed data could not be read (zlib)");
  // Room for one byte more than declared: a stream that fills it is longer than its entry says and
  // is stopped there. The declared size may lie, so the room grows with what the stream really
  // yields, from a first slice.
  static constexpr std::size_t kFirstSlice = std::size_t{16} << 20;
  const std::size_t cap = size + 1;
  std::string out(std::min(cap, kFirstSlice), '\0');
  std::size_t written = 0;
  std::size_t inAt = 0;
  std::string fault;
  for (;;) {
    if (z.avail_in == 0 && inAt < in.size()) {
      std::size_t n = std::min<std::size_t>(in.size() - inAt, UINT_MAX);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + inAt));
      z.avail_in = static_cast<uInt>(n);
      inAt += n;
    }
    if (written == out.size()) {
      if (out.size() == cap) {
        fault = "the compressed data is longer than its entry says";
        break;
      }
      out.resize(std::min(cap, out.size() * 2));
    }
    const auto room = static_cast<uInt>(std::min<std::size_t>(out.size() - written, UINT_MAX));
    z.next_out = reinterpret_cast<Bytef*>(out.data() + written);
    z.avail_out = room;
    int rc = inflate(&z, Z_NO_FLUSH);
    written += room - z.avail_out;
    if (rc == Z_STREAM_END) {
      if (written > size) {
        fault = "the compressed data is longer than its entry says";
      } else if (written < size) {
        fault = "the compressed data is shorter than its entry says";
      }
      break;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && z.avail_out == 0) continue;  // more room next round
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && inAt == in.size()) {
      fault = "the compressed data ends early";
    } else if (rc == Z_DATA_ERROR) {
      fault = damage(z);
    } else if (rc == Z_MEM_ERROR) {
      fault = "the compressed data could not be read (out of memory)";
    } else {
      fault = "the compressed data could not be read (zlib)";
    }
    break;
  }
  inflateEnd(&z);
  if (!fault.empty()) return base::Error(fault);
  out.resize(size);
  return out;
}

}  // namespace crypto
