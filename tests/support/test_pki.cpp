/*
 * Builds X.509 certificates in memory with OpenSSL and hands them out as PEM text. The constructor
 * makes a self-signed P-256 authority, and issue() signs server certificates with that authority's
 * key. Both take the same path: newCert, issuer name, extensions, signFullLength, then PEM.
 * Signing comes last because the signature covers everything set before it. testPki() and
 * localhostCert() build their objects on first use and share them until the process ends.
 */
#include "support/test_pki.hpp"

#include <openssl/bio.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace testing_support {
namespace {

// Takes ownership of `bio`. The text is copied out before the free because `data` points into the
// BIO's own buffer.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string certPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  return bioText(bio);
}

std::string keyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(bio);
}

// "hash" is computed from the public key of `cert`, and "keyid" is copied from the subject key
// identifier of `issuer`, so both must be in place before the call. X509_add_ext stores a copy,
// which is why `ext` is freed here.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("test certificate: bad extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* newCert(EVP_PKEY* key, const std::string& commonName, int days) {
  X509* cert = X509_new();
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the DER integer within eight bytes: a first byte of 0xff becomes
  // 0x7f and needs no leading zero byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  // Offsets are seconds from now. With 1 the certificate runs from an hour ago to a day ahead;
  // with -1 it runs from two days ago to one day ago, so the start still precedes the end.
  if (days >= 0) {
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * days);
  } else {
    X509_gmtime_adj(X509_getm_notBefore(cert), 86400L * (days - 1));
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * days);
  }
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  return cert;
}

// Wine's chain engine refuses an ECDSA signature whose r or s is shorter than the curve's 32 bytes
// (about one signature in 128), where Windows and OpenSSL accept it. Signing again draws a new
// nonce, so every test certificate carries a signature that both systems verify.
void signFullLength(X509* cert, EVP_PKEY* issuerKey) {
  for (;;) {
    X509_sign(cert, issuerKey, EVP_sha256());
    const ASN1_BIT_STRING* sig = nullptr;
    X509_get0_signature(&sig, nullptr, cert);
    // `p` is a separate pointer because d2i_ECDSA_SIG moves it forward while parsing.
    const unsigned char* p = ASN1_STRING_get0_data(sig);
    ECDSA_SIG* parts = d2i_ECDSA_SIG(nullptr, &p, ASN1_STRING_length(sig));
    if (!parts) throw std::runtime_error("test certificate: not an ECDSA signature");
    // BN_num_bytes leaves out leading zero bytes, so an r that starts with 0x00 counts as 31 and
    // the loop signs again, replacing the signature.
    const bool full = BN_num_bytes(ECDSA_SIG_get0_r(parts)) == 32 && BN_num_bytes(ECDSA_SIG_get0_s(parts)) == 32;
    ECDSA_SIG_free(parts);
    if (full) return;
  }
}

bool looksLikeIp(const std::string& s) {
  return s.find_first_not_of("0123456789.") == std::string::npos || s.find(':') != std::string::npos;
}

}  // namespace

struct TestPki::Key {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  // Both free functions accept null, so a constructor that throws halfway still releases what it
  // had made.
  ~Key() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TestPki::TestPki(const std::string& caName) : key_(std::make_unique<Key>()) {
  key_->key = EVP_EC_gen("P-256");
  if (!key_->key) throw std::runtime_error("test CA: no key");
  key_->cert = newCert(key_->key, caName, 30);
  X509_set_issuer_name(key_->cert, X509_get_subject_name(key_->cert));
  addExtension(key_->cert, key_->cert, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(key_->cert, key_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // The "keyid" extension of each issued certificate is copied from this identifier, so it has to
  // exist before issue() runs.
  addExtension(key_->cert, key_->cert, NID_subject_key_identifier, "hash");
  signFullLength(key_->cert, key_->key);
  ca_.certPem = certPem(key_->cert);
  ca_.keyPem = keyPem(key_->key);
}

TestPki::~TestPki() = default;

PemPair TestPki::issue(const std::vector<std::string>& names, int days) const {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = newCert(key, names.empty() ? "station test server" : names.front(), days);
  X509_set_issuer_name(cert, X509_get_subject_name(key_->cert));
  addExtension(cert, key_->cert, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert, key_->cert, NID_ext_key_usage, "serverAuth");
  addExtension(cert, key_->cert, NID_authority_key_identifier, "keyid");
  std::string san;
  for (const auto& n : names) {
    if (!san.empty()) san += ",";
    san += (looksLikeIp(n) ? "IP:" : "DNS:") + n;
  }
  if (!san.empty()) addExtension(cert, key_->cert, NID_subject_alt_name, san);
  signFullLength(cert, key_->key);
  PemPair out{certPem(cert), keyPem(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

const TestPki& testPki() {
  static const TestPki pki;
  return pki;
}

const PemPair& localhostCert() {
  static const PemPair pair = testPki().issue({"localhost", "127.0.0.1"});
  return pair;
}

std::string pemToDer(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) return {};
  // The first call only measures; the second writes and advances `p`, so `der` keeps its start.
  // Text without a readable certificate has already returned an empty string.
  int n = i2d_X509(cert, nullptr);
  std::string der(static_cast<std::size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(cert, &p);
  X509_free(cert);
  return der;
}

}  // namespace testing_support
