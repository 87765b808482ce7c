#pragma once
#include <string>
#include <string_view>

namespace phonesim {

// SHA-256 of the bytes as 64 lowercase hexadecimal digits. Written here rather than taken from
// OpenSSL so that the simulator starts without loading the system libraries OpenSSL brings in,
// which under wine costs more than the whole call.
std::string sha256Hex(std::string_view data);

}  // namespace phonesim
