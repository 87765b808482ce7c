#include "net/transport.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "net/host_trust.hpp"
#include "net/openssl_config.hpp"

namespace net::detail {

// ---- Alarm ------------------------------------------------------------------------------------

void Alarm::trigger(Stop why) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    if (why_ != Stop::none) return;
    why_ = why;
    postLocked();
    wake = wake_;
  }
  if (wake) wake();
}

Stop Alarm::reason() const {
  std::lock_guard lock(mu_);
  return why_;
}

void Alarm::attach(asio::io_context& ioc, std::function<void()> close) {
  std::lock_guard lock(mu_);
  ++gen_;
  ioc_ = &ioc;
  close_ = std::move(close);
  if (why_ != Stop::none) postLocked();
}

void Alarm::detach() {
  std::lock_guard lock(mu_);
  ++gen_;
  ioc_ = nullptr;
  close_ = nullptr;
}

void Alarm::setWaker(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
}

void Alarm::postLocked() {
  if (!ioc_) return;
  asio::post(*ioc_, [self = shared_from_this(), gen = gen_] { self->fireOnDriver(gen); });
}

void Alarm::fireOnDriver(std::uint64_t gen) {
  std::function<void()> close;
  {
    std::lock_guard lock(mu_);
    if (gen != gen_ || !ioc_) return;
    close = close_;
  }
  // Runs on the driving thread, the only one that touches the socket; detach() happens on that
  // thread too, so the connection is still there.
  if (close) close();
}

base::Timer Alarm::arm(base::Clock& clock, base::Duration d, Stop why) {
  if (d <= base::Duration::zero()) return {};
  return clock.afterFunc(d, [self = shared_from_this(), why] { self->trigger(why); });
}

// ---- Driver and Stream ------------------------------------------------------------------------

void Driver::runUntil(const bool& done) {
  ioc_.restart();
  while (!done) {
    if (ioc_.run_one() == 0) {
      // Out of work with the operation unfinished cannot happen while an operation is pending;
      // restart rather than spin if it ever does.
      if (done) break;
      ioc_.restart();
    }
  }
}

bool upgradeAccepted(std::string_view head) {
  // "HTTP/1.1 101 Switching Protocols": whatever follows the code is free text.
  constexpr std::string_view kVersion = "HTTP/1.";
  if (head.size() < 13 || head.substr(0, kVersion.size()) != kVersion) return false;
  return head[8] == ' ' && head.substr(9, 3) == "101" && (head[12] == ' ' || head[12] == '\r');
}

void Stream::close() {
  error_code ec;
  socket().close(ec);
}

namespace {
std::string endpointText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  std::string host = addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string();
  return base::cat(host, ":", ep.port());
}
}  // namespace

std::string Stream::addresses() {
  error_code e1, e2;
  auto local = socket().local_endpoint(e1);
  auto remote = socket().remote_endpoint(e2);
  if (e1 || e2) return "tcp";
  return endpointText(local) + "->" + endpointText(remote);
}

// ---- texts ------------------------------------------------------------------------------------

std::string errorText(const error_code& ec) {
  namespace ae = asio::error;
  if (ec == ae::eof) return "EOF";
  if (ec == ssl::error::stream_truncated) return "unexpected EOF";
  if (ec == ae::connection_refused) return "connection refused";
  if (ec == ae::connection_reset) return "connection reset by peer";
  if (ec == ae::broken_pipe) return "broken pipe";
  if (ec == ae::timed_out) return "i/o timeout";
  if (ec == ae::host_not_found || ec == ae::host_not_found_try_again) return "no such host";
  if (ec == ae::network_unreachable) return "network is unreachable";
  if (ec == ae::host_unreachable) return "no route to host";
  if (ec == ae::operation_aborted) return "use of closed network connection";
  std::string m = ec.message();
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z' && !(m.size() > 1 && m[1] >= 'A' && m[1] <= 'Z')) {
    m[0] = static_cast<char>(m[0] - 'A' + 'a');
  }
  return m;
}

namespace {

std::string percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int v = 0;
      bool ok = true;
      for (int k = 1; k <= 2; ++k) {
        char c = s[i + k];
        v <<= 4;
        if (c >= '0' && c <= '9') v |= c - '0';
        else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
        else ok = false;
      }
      if (ok) {
        out += static_cast<char>(v);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

std::string basicAuth(std::string_view userinfo) {
  std::string plain;
  std::size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) {
    plain = percentDecode(userinfo) + ":";
  } else {
    plain = percentDecode(userinfo.substr(0, colon)) + ":" + percentDecode(userinfo.substr(colon + 1));
  }
  std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  out.resize(static_cast<std::size_t>(n));
  return "Basic " + out;
}

std::string stopText(Stop why) {
  switch (why) {
    case Stop::none: return "";
    case Stop::timeLimit: return "context deadline exceeded";
    case Stop::context: return "context canceled";
    case Stop::connectTimeout: return "i/o timeout";
    case Stop::tlsTimeout: return "net/http: TLS handshake timeout";
    case Stop::readTimeout: return "i/o timeout";
    case Stop::writeTimeout: return "i/o timeout";
    case Stop::closed: return "use of closed network connection";
  }
  return "";
}

// ---- TLS contexts -----------------------------------------------------------------------------

namespace {

base::Error addPemCertificates(X509_STORE* store, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return base::Error("out of memory");
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  ERR_clear_error();  // the read that ends the loop leaves "no start line" behind
  BIO_free(bio);
  if (added == 0) return base::Error("no certificate in the trusted roots");
  return {};
}

}  // namespace

}  // namespace net::detail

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
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
  // Connections are reused rather than resumed; keeping no session cache keeps no secrets around.
  SSL_CTX_set_session_cache_mode(raw, SSL_SESS_CACHE_OFF);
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
  ctx->use_certificate_chain(asio::buffer(certChainPem), ec);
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

Names subjectAltNames(X509* cert) {
  Names names;
  auto* gens = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (!gens) return names;
  for (int i = 0; i < sk_GENERAL_NAME_num(gens); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(gens, i);
    if (g->type == GEN_DNS) {
      const ASN1_IA5STRING* s = g->d.dNSName;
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
      STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
      X509* leaf = chain && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
      Names names = leaf ? subjectAltNames(leaf) : Names{};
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

CertChain verifiedChain(SSL* ssl) {
  CertChain out;
  STACK_OF(X509)* chain = SSL_get0_verified_chain(ssl);
  if (!chain) return out;
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    X509* cert = sk_X509_value(chain, i);
    int n = i2d_X509(cert, nullptr);
    if (n <= 0) continue;
    std::string der(static_cast<std::size_t>(n), '\0');
    auto* p = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(cert, &p);
    out.push_back(std::move(der));
  }
  return out;
}

// A name lookup on a thread of its own: getaddrinfo cannot be interrupted, and a time limit or a
// context must not wait for a resolver that hangs. An abandoned lookup finishes on its own; its
// thread touches only the state it shares with nobody else.
base::Result<std::vector<tcp::endpoint>> lookup(Alarm& alarm, const std::string& host, std::uint16_t port) {
  if (isIpLiteral(host)) {
    error_code ec;
    auto addr = asio::ip::make_address(host, ec);
    if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(addr, port)};
  }
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    error_code ec;
    std::vector<tcp::endpoint> endpoints;
  };
  auto st = std::make_shared<State>();
  std::thread worker([st, host, port] {
    asio::io_context ioc(1);
    tcp::resolver resolver(ioc);
    error_code ec;
    auto results = resolver.resolve(host, std::to_string(port), ec);
    std::vector<tcp::endpoint> eps;
    if (!ec) {
      for (const auto& r : results) eps.push_back(r.endpoint());
    }
    {
      std::lock_guard lock(st->mu);
      st->ec = ec;
      st->endpoints = std::move(eps);
      st->done = true;
    }
    st->cv.notify_all();
  });
  alarm.setWaker([st] {
    { std::lock_guard lock(st->mu); }
    st->cv.notify_all();
  });
  bool done;
  {
    std::unique_lock lock(st->mu);
    st->cv.wait(lock, [&] { return st->done || alarm.fired(); });
    done = st->done;
  }
  alarm.setWaker(nullptr);
  if (!done) {
    worker.detach();
    return base::Error("lookup interrupted");
  }
  worker.join();
  if (st->ec) return base::Error(base::cat("dial tcp: lookup ", host, ": ", errorText(st->ec)));
  if (st->endpoints.empty()) return base::Error(base::cat("dial tcp: lookup ", host, ": no such host"));
  return std::move(st->endpoints);
}

// Asks the proxy for a tunnel to the target (HTTP CONNECT).
base::Error connectTunnel(Conn& conn, const Url& target, const Url& proxy) {
  std::string req = base::cat("CONNECT ", target.hostPort(), " HTTP/1.1\r\nHost: ", target.hostPort(), "\r\n");
  if (!proxy.user.empty()) req += "Proxy-Authorization: " + basicAuth(proxy.user) + "\r\n";
  req += "\r\n";
  bool done = false;
  error_code ec;
  asio::async_write(conn.stream, asio::buffer(req), [&](error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  conn.drv.runUntil(done);
  if (ec) return base::Error("proxyconnect tcp: " + errorText(ec));

  // Read the answer's head byte by byte-sized chunks only up to its end, so no byte of the TLS
  // handshake that follows is taken away from it.
  std::string head;
  while (head.size() < 16384 && !base::endsWith(head, "\r\n\r\n")) {
    char c;
    done = false;
    std::size_t n = 0;
    conn.stream.async_read_some(asio::buffer(&c, 1), [&](error_code e, std::size_t k) {
      ec = e;
      n = k;
      done = true;
    });
    conn.drv.runUntil(done);
    if (ec) return base::Error("proxyconnect tcp: " + errorText(ec));
    if (n == 1) head += c;
  }
  if (!base::endsWith(head, "\r\n\r\n")) return base::Error("proxyconnect tcp: the proxy's answer is too long");
  std::string statusLine = head.substr(0, head.find("\r\n"));
  auto parts = base::split(statusLine, " ");
  if (parts.size() < 2 || !base::startsWith(parts[0], "HTTP/1.")) {
    return base::Error("proxyconnect tcp: malformed answer from the proxy");
  }
  if (parts[1].size() != 3 || parts[1][0] != '2') {
    std::size_t sp = statusLine.find(' ');
    return base::Error("proxyconnect tcp: the proxy refused the tunnel: " + statusLine.substr(sp + 1));
  }
  return {};
}

}  // namespace

// ---- dial -------------------------------------------------------------------------------------

base::Error dial(Conn& conn, Alarm& alarm, const DialPlan& plan) {
  const Url& first = plan.proxy ? *plan.proxy : plan.url;
  const std::string lead = plan.proxy ? "proxyconnect tcp: " : "";
  auto endpoints = lookup(alarm, first.host, first.port);
  if (!endpoints) return base::Error(lead + endpoints.error().text());

  base::Error failure;
  for (const auto& ep : *endpoints) {
    if (alarm.fired()) return base::Error("interrupted");
    base::Timer limit = alarm.arm(*plan.clock, plan.connectLimit, Stop::connectTimeout);
    bool done = false;
    error_code ec;
    conn.stream.socket().async_connect(ep, [&](error_code e) {
      ec = e;
      done = true;
    });
    conn.drv.runUntil(done);
    limit.stop();
    if (!ec) {
      failure = {};
      break;
    }
    if (alarm.reason() == Stop::connectTimeout) {
      return base::Error(base::cat(lead, "dial tcp ", endpointText(ep), ": i/o timeout"));
    }
    if (alarm.fired()) return base::Error("interrupted");
    failure = base::Error(base::cat(lead, "dial tcp ", endpointText(ep), ": connect: ", errorText(ec)));
    error_code ignored;
    conn.stream.socket().close(ignored);
  }
  if (failure) return failure;
  error_code ignored;
  conn.stream.socket().set_option(tcp::no_delay(true), ignored);

  if (plan.proxy && plan.tunnel) {
    if (base::Error err = connectTunnel(conn, plan.url, *plan.proxy)) return err;
  }
  if (!plan.url.secure()) return {};

  if (!plan.tls) return base::Error("tls: no TLS settings");
  conn.stream.startTls(*plan.tls);
  SSL* ssl = conn.stream.tlsStream().native_handle();
  const std::string& host = plan.url.host;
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
  conn.stream.tlsStream().async_handshake(ssl::stream_base::client, [&](error_code e) {
    ec = e;
    done = true;
  });
  conn.drv.runUntil(done);
  limit.stop();
  if (ec) {
    if (alarm.reason() == Stop::tlsTimeout) return base::Error("net/http: TLS handshake timeout");
    if (alarm.fired()) return base::Error("interrupted");
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) return base::Error(verifyFailure(ssl, verify, host));
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) return base::Error("EOF");
    return base::Error("tls: " + errorText(ec));
  }
  if (plan.hook && *plan.hook) {
    if (base::Error refused = (*plan.hook)(verifiedChain(ssl))) return refused;
  }
  return {};
}

}  // namespace net::detail
