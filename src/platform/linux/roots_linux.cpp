/*
 * Lets a caller-supplied OpenSSL store use the library's default CA locations, returning an empty
 * Error on success.
 */
#include <openssl/x509_vfy.h>

#include "net/roots.hpp"

namespace net {

base::Error addHostRoots(X509_STORE* store) {
  if (X509_STORE_set_default_paths(store) != 1) {
    return base::Error("could not load the system's trusted certificates");
  }
  return {};
}

}  // namespace net
