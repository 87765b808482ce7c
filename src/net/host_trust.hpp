#pragma once
// How a client TLS context trusts servers when it is given no roots of its own: as the host does.
// Linux: OpenSSL's default paths (the distribution's CA bundle). Windows: the system's own chain
// engine builds and checks every server chain, so the station trusts exactly what the browsers on
// that computer trust, including roots Windows fetches only when a chain needs them and those of a
// TLS-inspecting proxy that the computer trusts.
#include "base/error.hpp"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace net {

// Sets `ctx` up to verify server chains with the host's trust. Each connection names the server it
// expects before its handshake (SSL_set1_host, or the IP address in its verify parameters); the
// verified chain, leaf first, is then what SSL_get0_verified_chain returns.
base::Error useHostTrust(ssl_ctx_st* ctx);

}  // namespace net
