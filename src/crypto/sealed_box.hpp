#pragma once
// Anonymous sealed boxes of libsodium's kind: X25519 key agreement with a one-use sender key and
// XSalsa20-Poly1305, so that only the holder of the recipient's secret key can open a box and
// nobody can tell who sealed it. Safe from any thread.
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace crypto {

inline constexpr std::size_t kBoxKeySize = 32;  // X25519 public and secret keys

struct BoxKeyPair {
  std::string pub;  // 32 bytes
  std::string sec;  // 32 bytes; wipe with wipe() when done
};

// A fresh key pair from the system's secure random source.
base::Result<BoxKeyPair> newBoxKeyPair();
// The public key of a 32-byte secret key; nullopt when the secret is not 32 bytes.
std::optional<std::string> boxPublicKey(std::string_view secret);
// Seals plain to the 32-byte public key. Fails when the key is not 32 bytes or not a usable point.
base::Result<std::string> seal(std::string_view plain, std::string_view recipientPub);
// Opens a box sealed to the key pair; nullopt when it was not sealed to it or was changed.
std::optional<std::string> openSealed(std::string_view box, const BoxKeyPair& keys);
// Overwrites the text's bytes with zeros.
void wipe(std::string& secret);

}  // namespace crypto
