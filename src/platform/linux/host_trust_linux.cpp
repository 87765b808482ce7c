/*
 * Adds OpenSSL's default certificate file and directory to a TLS context's store, returning an
 * error on failure.
 */
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "net/host_trust.hpp"

namespace net {

base::Error useHostTrust(SSL_CTX* ctx) {
  if (X509_STORE_set_default_paths(SSL_CTX_get_cert_store(ctx)) != 1) {
    return base::Error("could not load the system's trusted certificates");
  }
  return {};
}

}  // namespace net
