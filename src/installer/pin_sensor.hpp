#pragma once
// Which TLS chains the installer's connections met: whether each verified chain led to one of the
// pinned root certificates. It only watches and reports; it never refuses a connection.
#include <mutex>
#include <string>
#include <string_view>

#include "base/build_settings.hpp"
#include "net/http.hpp"

namespace installer {

// Base64 of the SHA-256 of the certificate's SubjectPublicKeyInfo; empty when the DER bytes are
// not a certificate.
std::string spkiPin(std::string_view certDer);
// Any certificate of the chain has a pin in the table (pin -> root name).
bool chainPinned(const net::CertChain& chain, const settings::Pairs& pins);

// observe() runs on the HTTP client's sending threads, state() on any thread; both take the
// sensor's lock for two flags only.
class PinSensor {
 public:
  // The pins of this build.
  PinSensor() : PinSensor(settings::rootPins()) {}
  explicit PinSensor(settings::Pairs pins) : pins_(std::move(pins)) {}

  // Records one verified chain.
  void observe(const net::CertChain& chain);
  // "" before any verified connection; "inspected" when any seen chain held none of the pinned
  // roots (something in between re-signs the traffic); else "pinned".
  [[nodiscard]] std::string state() const;

 private:
  const settings::Pairs pins_;
  mutable std::mutex mu_;
  bool seen_ = false;
  bool unpinned_ = false;
};

}  // namespace installer
