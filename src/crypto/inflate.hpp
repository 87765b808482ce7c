#pragma once
// Raw DEFLATE decoding (RFC 1951, no zlib or gzip wrapper), as ZIP entries store it, by zlib.
// It serves the APK verifier, which reads entries it then digests.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace crypto {

// Inflates `in`, which must hold exactly one DEFLATE stream, into exactly `size` bytes. A stream
// that would write more than `size` bytes stops at once, so a hostile entry cannot make a huge
// allocation beyond what its directory record declared (the caller caps that). Malformed input,
// a stream that ends early or one that yields fewer bytes is an error naming the fault.
base::Result<std::string> inflateRaw(std::string_view in, std::size_t size);

}  // namespace crypto
