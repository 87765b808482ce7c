// TLS over the network layer's connections: the client and server contexts, the client's
// handshake, and a refused certificate in the words Go's crypto/x509 would use.
#include "net/tls.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <vector>

#include "base/text.hpp"
#include "net/host_trust.hpp"
#include "net/openssl_config.hpp"
#include "net/transport.hpp"

namespace net::detail {

// ---- TLS contexts -----------------------------------------------------------------------------

namespace {

// Reads certificates from the PEM text one after another until no further one can be read, and
// puts each into the store. The text may hold several; it fails if none could be added.
base::Error addPemCertificates(X509_STORE* store, const std::string& pem) {
  // The BIO reads straight from pem's memory without copying it, so pem must stay alive until
  // BIO_free.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return base::Error("out of memory");
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    // The store takes its own reference when it adds a certificate, so the one returned by the
    // read has to be released here whether or not the add succeeded.
    X509_free(cert);
  }
  ERR_clear_error();  // the read that ends the loop leaves "no start line" behind
  BIO_free(bio);
  if (added == 0) return base::Error("no certificate in the trusted roots");
  return {};
}

}  // namespace

}  // namespace net::detail

// Has to run before anything else initialises OpenSSL, which is why both context builders call it
// before they create a context. On other platforms it does nothing.
void net::ignoreBuiltInOpenSSLConfig() {
#ifdef _WIN32
  // Only the first initialisation decides whether the file is loaded.
  (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
#endif
}

namespace net::detail {

base::Result<std::shared_ptr<ssl::context>> clientTlsContext(const TlsSettings& settings) {
  ignoreBuiltInOpenSSLConfig();
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX* raw = ctx->native_handle();
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  // With this mode a client handshake fails on a chain that does not verify. The host name is not
  // known here; clientHandshake binds it to each connection.
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
  // Connections are reused rather than resumed; keeping no session cache keeps no secrets around.
  SSL_CTX_set_session_cache_mode(raw, SSL_SESS_CACHE_OFF);
  // Given roots replace the host's trust rather than add to it: the new context starts with an
  // empty store, and just one of the two branches fills it.
  base::Error err = settings.rootsPem.empty() ? useHostTrust(raw)
                                               : addPemCertificates(SSL_CTX_get_cert_store(raw), settings.rootsPem);
  if (err) return base::Error::wrap("tls", err);
  return ctx;
}

base::Result<std::shared_ptr<ssl::context>> serverTlsContext(const std::string& certChainPem,
                                                             const std::string& keyPem) {
  ignoreBuiltInOpenSSLConfig();
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  error_code ec;
  // The chain text must begin with the server's own certificate, followed by its intermediates.
  ctx->use_certificate_chain(asio::buffer(certChainPem), ec);
  // The certificate goes in first so that OpenSSL can compare the key with it. Skipping this call
  // after a failure keeps the first error for the message.
  if (!ec) ctx->use_private_key(asio::buffer(keyPem), ssl::context::pem, ec);
  if (ec) return base::Error("tls: bad server certificate or key: " + ec.message());
  return ctx;
}

// ---- verification texts -----------------------------------------------------------------------

namespace {

struct Names {
  std::vector<std::string> dns;
  std::vector<std::string> ips;
};

// Collects the DNS names and IP addresses the certificate is issued for, as text for
// verifyFailure's messages. Other kinds of name are passed over, and a certificate without the
// extension gives two empty lists.
Names subjectAltNames(X509* cert) {
  Names names;
  // The decoded list is a new object owned by this function, hence GENERAL_NAMES_free at the end.
  auto* gens = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (!gens) return names;
  for (int i = 0; i < sk_GENERAL_NAME_num(gens); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(gens, i);
    if (g->type == GEN_DNS) {
      const ASN1_IA5STRING* s = g->d.dNSName;
      // The length comes from the ASN.1 string itself, so the copy does not depend on a
      // terminating zero.
      names.dns.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                             static_cast<std::size_t>(ASN1_STRING_length(s)));
    } else if (g->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* s = g->d.iPAddress;
      const unsigned char* p = ASN1_STRING_get0_data(s);
      int len = ASN1_STRING_length(s);
      if (len == 4) {
        names.ips.push_back(asio::ip::address_v4({p[0], p[1], p[2], p[3]}).to_string());
      } else if (len == 16) {
        asio::ip::address_v6::bytes_type b;
        std::copy(p, p + 16, b.begin());
        names.ips.push_back(asio::ip::address_v6(b).to_string());
      }
    }
  }
  GENERAL_NAMES_free(gens);
  return names;
}

// Go's crypto/x509 wording for the failures a dealer may meet (an intercepting proxy, a clock that
// is off, a wrong service address).
std::string verifyFailure(SSL* ssl, long result, const std::string& host) {
  std::string why;
  switch (result) {
    // OpenSSL tells apart several ways of not reaching a trusted root; they all share one message
    // here.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      why = "x509: certificate signed by unknown authority";
      break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      why = "x509: certificate has expired or is not yet valid";
      break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: {
      // The chain as the peer sent it, which on the client side starts with the server's own
      // certificate. It is borrowed from ssl and must not be freed.
      STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
      X509* leaf = chain && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
      Names names = leaf ? subjectAltNames(leaf) : Names{};
      // The message lists the kind of name that was asked for. With DNS names a.example and
      // b.example and host c.example it ends "certificate is valid for a.example, b.example, not
      // c.example".
      if (isIpLiteral(host)) {
        why = names.ips.empty()
                  ? base::cat("x509: cannot validate certificate for ", host, " because it doesn't contain any IP SANs")
                  : base::cat("x509: certificate is valid for ", base::join(names.ips, ", "), ", not ", host);
      } else {
        why = names.dns.empty()
                  ? base::cat("x509: certificate is not valid for any names, but wanted to match ", host)
                  : base::cat("x509: certificate is valid for ", base::join(names.dns, ", "), ", not ", host);
      }
      break;
    }
    default:
      why = base::cat("x509: ", X509_verify_cert_error_string(result));
  }
  return "tls: failed to verify certificate: " + why;
}

// Copies the chain that verification built, from the server's certificate up to the root, as one
// DER string per certificate. The copies outlive the SSL object, which keeps the originals.
// Without a verified chain the result is empty.
CertChain verifiedChain(SSL* ssl) {
  CertChain out;
  STACK_OF(X509)* chain = SSL_get0_verified_chain(ssl);
  if (!chain) return out;
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    X509* cert = sk_X509_value(chain, i);
    // Called with no buffer, i2d_X509 just returns the encoded size. The second call writes the
    // bytes and moves the pointer it is given, so it gets the separate variable p.
    int n = i2d_X509(cert, nullptr);
    if (n <= 0) continue;
    std::string der(static_cast<std::size_t>(n), '\0');
    auto* p = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(cert, &p);
    out.push_back(std::move(der));
  }
  return out;
}

}  // namespace

// ---- handshake --------------------------------------------------------------------------------

base::Error clientHandshake(Conn& conn, Alarm& alarm, const DialPlan& plan) {
  if (!plan.tls) return base::Error("tls: no TLS settings");
  // Moves the connected socket into the TLS stream. From here on it is reached through
  // stream.socket(), which picks the inner layer.
  conn.stream.startTls(*plan.tls);
  SSL* ssl = conn.stream.tlsStream().native_handle();
  const std::string& host = plan.url.host;
  // SNI carries DNS names and not addresses, so an IP literal is just checked against the
  // certificate's IP entries. Either way the name must be set before the handshake, during which
  // the check runs.
  if (isIpLiteral(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);  // as browsers match names
    SSL_set1_host(ssl, host.c_str());
  }
  base::Timer limit = alarm.arm(*plan.clock, plan.tlsLimit, Stop::tlsTimeout);
  bool done = false;
  error_code ec;
  // The handler writes to locals by reference, so this function must not return before it has run;
  // runUntil sees to that.
  conn.stream.tlsStream().async_handshake(ssl::stream_base::client, [&](error_code e) {
    ec = e;
    done = true;
  });
  conn.drv.runUntil(done);
  limit.stop();
  if (ec) {
    // A fired alarm closes the socket, and the handshake then ends with a mere abort error. The
    // alarm's reason is therefore looked at before ec, and the verification result before the
    // general TLS error.
    if (alarm.reason() == Stop::tlsTimeout) return base::Error("net/http: TLS handshake timeout");
    if (alarm.fired()) return base::Error("interrupted");
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) return base::Error(verifyFailure(ssl, verify, host));
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) return base::Error("EOF");
    return base::Error("tls: " + errorText(ec));
  }
  // Both the pointer and the function it points to may be empty. The hook runs after OpenSSL has
  // accepted the chain, so it can refuse a connection but not rescue one.
  if (plan.hook && *plan.hook) {
    if (base::Error refused = (*plan.hook)(verifiedChain(ssl))) return refused;
  }
  return {};}

}  // namespace net::detail
