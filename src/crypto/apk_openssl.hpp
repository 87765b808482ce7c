#pragma once
// Owning handles for the OpenSSL objects the APK verifier uses. Included only by its .cpp files,
// so OpenSSL's headers stay out of the rest of the program.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

namespace crypto::apk {

struct FreeKey {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct FreeCert {
  void operator()(X509* p) const { X509_free(p); }
};
struct FreeMdCtx {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct FreePkcs7 {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using Cert = std::unique_ptr<X509, FreeCert>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, FreeMdCtx>;
using Pkcs7 = std::unique_ptr<PKCS7, FreePkcs7>;

inline const unsigned char* uc(std::string_view b) { return reinterpret_cast<const unsigned char*>(b.data()); }

// A DER object that must fill `der` exactly; nullptr otherwise. OpenSSL's error queue is cleared
// so that a refused input leaves nothing behind for the next caller.
inline Cert parseCert(std::string_view der) {
  const unsigned char* p = uc(der);
  Cert c(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!c || p != uc(der) + der.size()) {
    ERR_clear_error();
    return nullptr;
  }
  return c;
}
inline Key parsePublicKey(std::string_view der) {
  const unsigned char* p = uc(der);
  Key k(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  if (!k || p != uc(der) + der.size()) {
    ERR_clear_error();
    return nullptr;
  }
  return k;
}
// One-shot digest; empty on an OpenSSL failure.
inline std::string digestOf(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out, &n, md, nullptr) != 1) return {};
  return std::string(reinterpret_cast<char*>(out), n);
}

}  // namespace crypto::apk
