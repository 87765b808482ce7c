/*
 * Wraps libsodium's sealed boxes so that keys, plaintext and boxes travel as bytes in std::string.
 * Apart from wipe, each public function first calls start() and checks the lengths it was given,
 * because libsodium takes keys as bare pointers. A sender needs only the pub half from
 * newBoxKeyPair, while openSealed needs both halves.
 */
#include "crypto/sealed_box.hpp"

#include <sodium.h>

namespace crypto {
namespace {

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

base::Error start() {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure.
  if (sodium_init() < 0) return base::Error("no secure random source");
  return {};
}

}  // namespace

base::Result<BoxKeyPair> newBoxKeyPair() {
  if (base::Error err = start()) return err;
  BoxKeyPair keys{std::string(crypto_box_PUBLICKEYBYTES, '\0'), std::string(crypto_box_SECRETKEYBYTES, '\0')};
  if (crypto_box_keypair(bytes(keys.pub), bytes(keys.sec)) != 0) return base::Error("the key pair was refused");
  return keys;
}

std::optional<std::string> boxPublicKey(std::string_view secret) {
  if (start() || secret.size() != crypto_box_SECRETKEYBYTES) return std::nullopt;
  std::string pub(crypto_box_PUBLICKEYBYTES, '\0');
  if (crypto_scalarmult_base(bytes(pub), bytes(secret)) != 0) return std::nullopt;
  return pub;
}

base::Result<std::string> seal(std::string_view plain, std::string_view recipientPub) {
  if (base::Error err = start()) return err;
  if (recipientPub.size() != crypto_box_PUBLICKEYBYTES) return base::Error("the recipient key is not 32 bytes");
  // A box is 48 bytes longer than its plaintext: the one-use public key (32) and the
  // authentication tag (16).
  std::string box(plain.size() + crypto_box_SEALBYTES, '\0');
  if (crypto_box_seal(bytes(box), bytes(plain), plain.size(), bytes(recipientPub)) != 0) {
    return base::Error("the recipient key is not usable");
  }
  return box;
}

std::optional<std::string> openSealed(std::string_view box, const BoxKeyPair& keys) {
  // The size test keeps the subtraction below from wrapping; a box of exactly 48 bytes opens to an
  // empty string.
  if (start() || box.size() < crypto_box_SEALBYTES || keys.pub.size() != crypto_box_PUBLICKEYBYTES ||
      keys.sec.size() != crypto_box_SECRETKEYBYTES) {
    return std::nullopt;
  }
  std::string plain(box.size() - crypto_box_SEALBYTES, '\0');
  if (crypto_box_seal_open(bytes(plain), bytes(box), box.size(), bytes(keys.pub), bytes(keys.sec)) != 0) {
    return std::nullopt;
  }
  return plain;
}

void wipe(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
}

}  // namespace crypto
