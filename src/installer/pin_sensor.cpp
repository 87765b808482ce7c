/*
 * Hashes the public keys of a chain's certificates until one is found in the pin table, and
 * remembers across connections whether any chain had none.
 */
#include "installer/pin_sensor.hpp"

#include <openssl/x509.h>

#include <memory>

#include "crypto/digest.hpp"

namespace installer {

std::string spkiPin(std::string_view certDer) {
  const auto* p = reinterpret_cast<const unsigned char*>(certDer.data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(certDer.size())),
                                                   X509_free);
  if (!cert) return {};
  // The key still belongs to cert, so it is not freed here. i2d_X509_PUBKEY allocates the buffer
  // itself because der starts null, and that buffer must go back through OPENSSL_free.
  X509_PUBKEY* key = X509_get_X509_PUBKEY(cert.get());
  unsigned char* der = nullptr;
  int n = key ? i2d_X509_PUBKEY(key, &der) : -1;
  if (n <= 0) return {};
  std::string spki(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return crypto::base64(crypto::sha256(spki));
}

bool chainPinned(const net::CertChain& chain, const settings::Pairs& pins) {
  for (const std::string& cert : chain) {
    std::string pin = spkiPin(cert);
    if (pin.empty()) continue;
    for (const auto& [known, name] : pins) {
      if (pin == known) return true;
    }
  }
  return false;
}

void PinSensor::observe(const net::CertChain& chain) {
  bool pinned = chainPinned(chain, pins_);  // outside the lock: it parses certificates
  std::lock_guard lock(mu_);
  seen_ = true;
  // The flag is never cleared: one unpinned chain among many keeps state() at "inspected". An
  // empty chain counts as unpinned.
  if (!pinned) unpinned_ = true;
}

std::string PinSensor::state() const {
  std::lock_guard lock(mu_);
  if (!seen_) return "";
  return unpinned_ ? "inspected" : "pinned";
}

}  // namespace installer
