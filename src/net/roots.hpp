#pragma once
// The host's trusted root certificates, added to an OpenSSL certificate store. Linux uses
// OpenSSL's default paths (the distribution's CA bundle); Windows reads the system ROOT store,
// which OpenSSL does not know about by itself.
#include "base/error.hpp"

struct x509_store_st;  // OpenSSL's X509_STORE

namespace net {

base::Error addHostRoots(x509_store_st* store);

}  // namespace net
