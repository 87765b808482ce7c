#include <sodium.h>
#include <unistd.h>

#include <cstring>

#include "base/build_settings.hpp"
#include "base/text.hpp"
#include "station/credentials.hpp"
#include "station/local.hpp"

// Linux has no per-user data-protection service that works without a desktop session, so the
// sign-in is sealed with a key derived from this computer's identity, the user id and the build's
// entropy (XSalsa20-Poly1305), and kept in a 0600 file in a 0700 folder. A copy of the file is
// useless on another computer or to another user id; it does not stop the same user on the same
// computer, which DPAPI does not either.
namespace station::platform {

namespace {
constexpr char kMagic[] = "TVZ1";

bool deriveKey(unsigned char key[crypto_secretbox_KEYBYTES]) {
  if (sodium_init() < 0) return false;
  std::string material = base::cat(machineID(), "\n", static_cast<unsigned long>(getuid()), "\n");
  material += settings::dpapiEntropy();
  crypto_generichash(key, crypto_secretbox_KEYBYTES, reinterpret_cast<const unsigned char*>(material.data()),
                     material.size(), nullptr, 0);
  sodium_memzero(material.data(), material.size());
  return true;
}
}  // namespace

base::Result<std::string> protect(std::string_view plain) {
  unsigned char key[crypto_secretbox_KEYBYTES];
  if (!deriveKey(key)) return base::Error("could not start the encryption library");
  std::string out(kMagic, 4);
  out.resize(4 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  auto* nonce = reinterpret_cast<unsigned char*>(out.data() + 4);
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), nonce, key);
  sodium_memzero(key, sizeof key);
  return out;
}

std::optional<std::string> unprotect(std::string_view sealed) {
  const std::size_t head = 4 + crypto_secretbox_NONCEBYTES;
  if (sealed.size() < head + crypto_secretbox_MACBYTES || sealed.substr(0, 4) != std::string_view(kMagic, 4))
    return std::nullopt;
  unsigned char key[crypto_secretbox_KEYBYTES];
  if (!deriveKey(key)) return std::nullopt;
  std::string plain(sealed.size() - head - crypto_secretbox_MACBYTES, '\0');
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data() + 4);
  int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                      sealed.size() - head, nonce, key);
  sodium_memzero(key, sizeof key);
  if (rc != 0) return std::nullopt;
  return plain;
}

}  // namespace station::platform
