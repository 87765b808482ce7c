// OpenSSL trusts nothing on Windows by itself: copy the certificates of the system ROOT store
// (what the browsers trust, including roots that administrators or security products added).
#include <windows.h>
#include <wincrypt.h>

#include <string>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "net/roots.hpp"

namespace net {

base::Error addHostRoots(X509_STORE* store) {
  HCERTSTORE sys = CertOpenSystemStoreW(0, L"ROOT");
  if (!sys) {
    return base::Error("could not open the Windows root certificate store (error " +
                       std::to_string(GetLastError()) + ")");
  }
  int added = 0;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(sys, cert)) != nullptr) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (!x) continue;  // a certificate OpenSSL cannot read is no root for it either
    if (X509_STORE_add_cert(store, x) == 1) ++added;
    X509_free(x);
  }
  CertCloseStore(sys, 0);
  if (added == 0) return base::Error("the Windows root certificate store holds no usable certificate");
  return {};
}

}  // namespace net
