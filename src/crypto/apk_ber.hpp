#pragma once
// A reader of BER (and so DER) encodings over untrusted bytes, for the parts of the APK's
// signatures that must be seen as they are stored rather than as OpenSSL would re-encode them:
// the PKCS#7 block of a JAR signature and a certificate's public key.
//
// Only single-byte tags are read (every structure these signatures use has them). Indefinite
// lengths are followed to their end-of-contents marker, nested at most kMaxDepth deep.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crypto::apk::ber {

inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kBitString = 0x03;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kOid = 0x06;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kSet = 0x31;
inline constexpr std::uint8_t kContext0 = 0xa0;  // [0] constructed
inline constexpr std::uint8_t kContext1 = 0xa1;  // [1] constructed

struct Tlv {
  std::uint8_t tag = 0;
  std::string_view whole;    // the encoding as stored, header to end (end-of-contents included)
  std::string_view content;  // what lies between the header and the end
};

inline constexpr int kMaxDepth = 32;

// Reads one element from the front of `in` and removes it; nullopt (and `in` untouched) when the
// encoding is broken or runs past `in`.
std::optional<Tlv> read(std::string_view& in, int depth = 0);

// Every element of a constructed element's content, in order; nullopt when any is broken.
std::optional<std::vector<Tlv>> children(std::string_view content);

// An OBJECT IDENTIFIER's content as dotted text ("1.2.840.113549.1.1.1"); empty when malformed.
std::string oidText(std::string_view content);

}  // namespace crypto::apk::ber
