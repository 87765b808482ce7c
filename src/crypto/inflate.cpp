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
  // One byte more than declared: a stream that fills it is longer than its entry says, and is
  // stopped there, so no entry ever inflates past its declared size plus one.
  std::string out(size + 1, '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  std::size_t outLeft = out.size();
  std::size_t inAt = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (z.avail_in == 0 && inAt < in.size()) {
      std::size_t n = std::min<std::size_t>(in.size() - inAt, UINT_MAX);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + inAt));
      z.avail_in = static_cast<uInt>(n);
      inAt += n;
    }
    if (z.avail_out == 0 && outLeft > 0) {
      std::size_t n = std::min<std::size_t>(outLeft, UINT_MAX);
      z.avail_out = static_cast<uInt>(n);
      outLeft -= n;
    }
    if (z.avail_out == 0) break;  // the extra byte was written
    bool lastInput = inAt == in.size();
    rc = inflate(&z, lastInput ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_BUF_ERROR && lastInput && z.avail_in == 0 && z.avail_out > 0) break;  // input ran out
    if (rc == Z_BUF_ERROR && z.avail_out == 0) rc = Z_OK;  // more room is handed over above
  }
  std::size_t produced = static_cast<std::size_t>(out.size() - outLeft - z.avail_out);
  std::string fault;
  if (produced > size) {
    fault = "the compressed data is longer than its entry says";
  } else if (rc == Z_STREAM_END) {
    if (produced < size) fault = "the compressed data is shorter than its entry says";
  } else if (rc == Z_DATA_ERROR) {
    fault = damage(z);
  } else if (rc == Z_MEM_ERROR) {
    fault = "the compressed data could not be read (out of memory)";
  } else {
    fault = "the compressed data ends early";
  }
  inflateEnd(&z);
  if (!fault.empty()) return base::Error(fault);
  out.resize(size);
  return out;
}

}  // namespace crypto
