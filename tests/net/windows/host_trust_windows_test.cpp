// Server chains checked by Windows' own chain engine and SSL policy, over loopback TLS. A test root
// is put into the current user's ROOT store and taken out again at the end (Windows would ask the
// user to consent; wine does not); a second test root never enters the store.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <mutex>

#include "base/text.hpp"
#include "net/http.hpp"
#include "support/net_servers.hpp"
#include "support/test_pki.hpp"

namespace net {
namespace {

using testing_support::PemPair;
using testing_support::TestPki;

// A root in the current user's ROOT store for the life of the object.
class RootInStore {
 public:
  explicit RootInStore(const std::string& pem) {
    const std::string der = testing_support::pemToDer(pem);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
    EXPECT_NE(store, nullptr) << GetLastError();
    if (!store) return;
    EXPECT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                 reinterpret_cast<const BYTE*>(der.data()),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                 &added_))
        << GetLastError();
    CertCloseStore(store, 0);
  }
  ~RootInStore() {
    if (added_) {
      EXPECT_TRUE(CertDeleteCertificateFromStore(added_)) << GetLastError();  // frees added_
    }
  }
  RootInStore(const RootInStore&) = delete;
  RootInStore& operator=(const RootInStore&) = delete;

 private:
  PCCERT_CONTEXT added_ = nullptr;
};

// One client for the whole test, as the station has: it speaks before the root reaches the store,
// which is how Windows adds a root its chain engine meets later. Trust must be the system's at each
// handshake, not a copy taken when the client first spoke.
TEST(HostTrustWindows, TheSystemsChainEngineDecidesEveryHandshakeWithTheHostName) {
  TestPki inStore("Station Test Root In Store"), elsewhere("Station Test Root Elsewhere");
  std::mutex mu;
  std::vector<CertChain> seen;
  HttpOptions opt = testing_support::testHttpOptions();
  opt.tls.rootsPem.clear();
  opt.tls.onVerifiedChain = [&](const CertChain& chain) {
    std::lock_guard lock(mu);
    seen.push_back(chain);
    return base::Error();
  };
  HttpClient client(opt);
  // "ok", or what follows the failure's lead-in.
  auto fetch = [&](const PemPair& cert, const std::string& host) -> std::string {
    auto server = testing_support::startServer([](ServerExchange& ex) { ex.respond(200, "ok"); }, &cert);
    if (!server) return "no server";
    Request req;
    req.url = base::cat("https://", host, ":", server->port(), "/");
    auto res = client.send(base::Context::background(), std::move(req));
    if (res.ok()) return res->body;
    const std::string& text = res.error().text();
    const std::string lead = "tls: failed to verify certificate: ";
    auto at = text.find(lead);
    return at == std::string::npos ? text : text.substr(at + lead.size());
  };

  const PemPair served = inStore.issue({"localhost"});
  EXPECT_EQ(fetch(served, "localhost"), "x509: certificate signed by unknown authority");
  EXPECT_TRUE(seen.empty());
  {
    RootInStore root(inStore.caPem());
    EXPECT_EQ(fetch(served, "localhost"), "ok");
    std::lock_guard lock(mu);
    ASSERT_EQ(seen.size(), 1u);
    // The chain Windows built, leaf first, ending at the root it trusts.
    EXPECT_EQ(seen[0], (CertChain{testing_support::pemToDer(served.certPem), testing_support::pemToDer(inStore.caPem())}));
  }
  {
    RootInStore root(inStore.caPem());
    struct Case {
      std::string name;
      PemPair cert;
      std::string host;
      std::string want;
    } cases[] = {
        {"an IP address", inStore.issue({"127.0.0.1"}), "127.0.0.1", "ok"},
        {"another root", elsewhere.issue({"localhost"}), "localhost", "x509: certificate signed by unknown authority"},
        {"another name", inStore.issue({"service.example"}), "localhost",
         "x509: certificate is valid for service.example, not localhost"},
        {"another IP address", inStore.issue({"127.0.0.2"}), "127.0.0.1",
         "x509: certificate is valid for 127.0.0.2, not 127.0.0.1"},
        {"expired", inStore.issue({"localhost"}, -1), "localhost", "x509: certificate has expired or is not yet valid"},
    };
    for (const Case& c : cases) EXPECT_EQ(fetch(c.cert, c.host), c.want) << c.name;
  }
  // Out of the store again: no longer trusted.
  EXPECT_EQ(fetch(inStore.issue({"localhost"}), "localhost"), "x509: certificate signed by unknown authority");
}

}  // namespace
}  // namespace net
