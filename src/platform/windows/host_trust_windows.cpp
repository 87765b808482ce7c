// Windows decides which servers to trust. A copy of the ROOT store into OpenSSL is not enough:
// Windows adds a missing trusted root to that store only when its own chain engine meets it, so a
// fresh or locked-down computer may lack the service's root until then. OpenSSL therefore hands
// every server chain to the chain engine (CertGetCertificateChain), which must report no fault in
// the chain it built, and then to its SSL policy with the host name
// (CertVerifyCertificateChainPolicy); the chain Windows built is kept as the verified one, for the
// verified-chain hook.
//
// The SSL policy alone is not enough: it does not look at every fault the engine records. Wine's,
// for one, passes a chain that stops short of any root (a partial chain, as a server that sends
// only its own certificate gives when its issuer is unknown here).
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "net/host_trust.hpp"
#include "platform/windows/win_text.hpp"

namespace net {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// SECURITY_FLAG_IGNORE_CERT_CN_INVALID of wininet.h, which is not worth including for one flag.
constexpr DWORD kIgnoreServerName = 0x00001000;

struct StoreCloser {
  void operator()(void* store) const { CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
using StoreHandle = std::unique_ptr<void, StoreCloser>;
struct CertFreer {
  void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
};
using CertHandle = std::unique_ptr<const CERT_CONTEXT, CertFreer>;
struct ChainFreer {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
using ChainHandle = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;
struct OpenSslFreer {
  void operator()(char* p) const { OPENSSL_free(p); }
};

std::vector<unsigned char> derOf(X509* cert) {
  int n = i2d_X509(cert, nullptr);
  if (n <= 0) return {};
  std::vector<unsigned char> der(static_cast<std::size_t>(n));
  unsigned char* p = der.data();
  i2d_X509(cert, &p);
  return der;
}

// The OpenSSL code whose text (transport.cpp) says what went wrong, as Go words the same Windows
// errors; anything else reads as an unknown authority, as in Go.
int openSslCode(DWORD policyError) {
  switch (policyError) {
    case static_cast<DWORD>(CERT_E_EXPIRED):
    case static_cast<DWORD>(CERT_E_VALIDITYPERIODNESTING):
      return X509_V_ERR_CERT_HAS_EXPIRED;
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return X509_V_ERR_HOSTNAME_MISMATCH;
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return X509_V_ERR_INVALID_PURPOSE;
    case static_cast<DWORD>(CRYPT_E_REVOKED):
      return X509_V_ERR_CERT_REVOKED;
    default:
      return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
  }
}

// The faults the engine records in a chain's trust status, most telling first: the first one found
// names the failure. A bit not listed still refuses the chain (as an unknown authority).
struct TrustFault {
  DWORD bit;
  int code;
  const char* what;
};
constexpr TrustFault kTrustFaults[] = {
    {CERT_TRUST_IS_EXPLICIT_DISTRUST, X509_V_ERR_CERT_REJECTED, "a certificate of the chain is distrusted"},
    {CERT_TRUST_IS_REVOKED, X509_V_ERR_CERT_REVOKED, "a certificate of the chain is revoked"},
    {CERT_TRUST_IS_UNTRUSTED_ROOT, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, "its root is not trusted here"},
    {CERT_TRUST_IS_PARTIAL_CHAIN, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, "it reaches no root"},
    {CERT_TRUST_IS_CYCLIC, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, "it goes round in a circle"},
    {CERT_TRUST_IS_NOT_SIGNATURE_VALID, X509_V_ERR_CERT_SIGNATURE_FAILURE, "a signature in it is not valid"},
    {CERT_TRUST_IS_NOT_TIME_VALID, X509_V_ERR_CERT_HAS_EXPIRED,
     "a certificate of the chain has expired or is not yet valid"},
    {CERT_TRUST_IS_NOT_TIME_NESTED, X509_V_ERR_CERT_HAS_EXPIRED,
     "a certificate is valid outside its issuer's validity"},
    {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, X509_V_ERR_INVALID_PURPOSE,
     "it is not valid for server authentication"},
};

std::string hex(DWORD v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(v));
  return buf;
}

int refuse(X509_STORE_CTX* sctx, int code, const std::string& why) {
  base::logLine("tls: Windows did not accept the server's certificate chain: " + why);
  X509_STORE_CTX_set_error(sctx, code);
  return 0;
}

// OpenSSL's whole chain verification, replaced (SSL_CTX_set_cert_verify_callback): 1 when Windows
// accepts the chain for this server, else 0 with the error set on the store context.
int verifyWithWindows(X509_STORE_CTX* sctx, void*) {
  X509* leaf = X509_STORE_CTX_get0_cert(sctx);
  if (!leaf) return refuse(sctx, X509_V_ERR_UNSPECIFIED, "no server certificate");
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(sctx);
  const char* hostName = X509_VERIFY_PARAM_get0_host(param, 0);
  std::unique_ptr<char, OpenSslFreer> ip(X509_VERIFY_PARAM_get1_ip_asc(param));
  // Without a name to check, any certificate the computer trusts would pass: never.
  if (!hostName && !ip) return refuse(sctx, X509_V_ERR_HOSTNAME_MISMATCH, "no server name to check");

  // The certificates the server sent beyond its own, for the engine to build the path with.
  StoreHandle sent(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!sent) return refuse(sctx, X509_V_ERR_UNSPECIFIED, winplat::lastError("CertOpenStore", GetLastError()).text());
  if (STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(sctx)) {
    for (int i = 0; i < sk_X509_num(untrusted); ++i) {
      std::vector<unsigned char> der = derOf(sk_X509_value(untrusted, i));
      if (!der.empty()) {
        (void)CertAddEncodedCertificateToStore(sent.get(), kEncoding, der.data(), static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_ALWAYS, nullptr);
      }
    }
  }
  std::vector<unsigned char> leafDer = derOf(leaf);
  CertHandle leafCert(leafDer.empty() ? nullptr
                                      : CertCreateCertificateContext(kEncoding, leafDer.data(),
                                                                     static_cast<DWORD>(leafDer.size())));
  if (!leafCert) return refuse(sctx, X509_V_ERR_UNSPECIFIED, "the server's certificate is not one Windows can read");

  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {serverAuth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  const CERT_CHAIN_CONTEXT* built = nullptr;
  // The current user's default engine: the one that fetches missing roots and intermediates.
  if (!CertGetCertificateChain(nullptr, leafCert.get(), nullptr, sent.get(), &para, 0, nullptr, &built)) {
    return refuse(sctx, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
                  winplat::lastError("CertGetCertificateChain", GetLastError()).text());
  }
  ChainHandle chain(built);
  const std::string server = hostName ? std::string(hostName) : std::string(ip.get());

  // The engine's own verdict on the chain comes first: a fault there is final, whatever a policy
  // makes of it.
  if (const DWORD faults = chain->TrustStatus.dwErrorStatus; faults != CERT_TRUST_NO_ERROR) {
    for (const TrustFault& f : kTrustFaults) {
      if (faults & f.bit) {
        return refuse(sctx, f.code, base::cat("the chain for ", server, " fails: ", f.what, " (trust status ",
                                              hex(faults), ")"));
      }
    }
    return refuse(sctx, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
                  base::cat("the chain for ", server, " fails with trust status ", hex(faults)));
  }

  // Host names are checked by the SSL policy, as the browsers have them checked; an IP address by
  // OpenSSL, which matches it against the certificate's IP names on every Windows version.
  std::wstring serverName;
  if (hostName) {
    auto wide = winplat::toWide(hostName);
    if (!wide) return refuse(sctx, X509_V_ERR_HOSTNAME_MISMATCH, "the host name is not UTF-8 text");
    serverName = std::move(*wide);
  }
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = hostName ? 0 : kIgnoreServerName;
  ssl.pwszServerName = hostName ? serverName.data() : nullptr;
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
    return refuse(sctx, X509_V_ERR_UNSPECIFIED,
                  winplat::lastError("CertVerifyCertificateChainPolicy", GetLastError()).text());
  }
  if (status.dwError != 0) {
    return refuse(sctx, openSslCode(status.dwError),
                  winplat::lastError(base::cat("the SSL policy refuses the chain for ", server, " (", hex(status.dwError), ")"),
                                     status.dwError)
                      .text());
  }
  if (!hostName && X509_check_ip_asc(leaf, ip.get(), 0) != 1) {
    return refuse(sctx, X509_V_ERR_IP_ADDRESS_MISMATCH, "the certificate does not name " + server);
  }
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) {
    return refuse(sctx, X509_V_ERR_UNSPECIFIED, "Windows built an empty chain for " + server);
  }

  // The chain Windows built and accepted, leaf first: what the verified-chain hook sees.
  STACK_OF(X509)* verified = sk_X509_new_null();
  const CERT_SIMPLE_CHAIN* path = chain->rgpChain[0];
  for (DWORD i = 0; verified && i < path->cElement; ++i) {
    const CERT_CONTEXT* cert = path->rgpElement[i]->pCertContext;
    const unsigned char* p = cert->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert->cbCertEncoded));
    if (!x || sk_X509_push(verified, x) <= 0) {
      X509_free(x);
      sk_X509_pop_free(verified, X509_free);
      verified = nullptr;
    }
  }
  if (!verified) return refuse(sctx, X509_V_ERR_UNSPECIFIED, "the chain Windows built could not be read back");
  X509_STORE_CTX_set0_verified_chain(sctx, verified);
  X509_STORE_CTX_set_error(sctx, X509_V_OK);
  return 1;
}

}  // namespace

base::Error useHostTrust(SSL_CTX* ctx) {
  SSL_CTX_set_cert_verify_callback(ctx, verifyWithWindows, nullptr);
  return {};
}

}  // namespace net
