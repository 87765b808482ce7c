// Server chains checked by Windows' own chain engine and SSL policy, over loopback TLS. The tests
// have a program of their own: a chain engine reads the ROOT store when it is first used (wine's
// never again), so the test root must be in the store before anything in the process verifies a
// chain with the system's trust. The root goes into the current user's ROOT store (under the test
// program's private registry key; Windows would ask the user to consent, wine does not) and is
// taken out again at the end. A second test root never enters the store.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "net/http.hpp"
#include "support/net_servers.hpp"
#include "support/test_pki.hpp"

namespace net {
namespace {

using testing_support::PemPair;
using testing_support::pemToDer;
using testing_support::TestPki;

class HostTrustWindows : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The registry half of the current user's ROOT store, which the engine reads: wine's system
    // store provider would put the root into an in-memory copy that nothing else ever sees.
    store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    ASSERT_NE(store_, nullptr) << GetLastError();
    const std::string der = pemToDer(inStore().caPem());
    ASSERT_TRUE(CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                 &added_))
        << GetLastError();
    // Written through now, before anything in the process builds a chain.
    ASSERT_TRUE(CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr)) << GetLastError();
  }
  static void TearDownTestSuite() {
    if (added_) {
      EXPECT_TRUE(CertDeleteCertificateFromStore(added_)) << GetLastError();  // frees added_
    }
    added_ = nullptr;
    if (store_) CertCloseStore(store_, 0);
    store_ = nullptr;
  }

  static const TestPki& inStore() {
    static const TestPki pki("Station Test Root In Store");
    return pki;
  }
  static const TestPki& elsewhere() {
    static const TestPki pki("Station Test Root Elsewhere");
    return pki;
  }

  // "ok", or what follows the failure's lead-in; each chain the hook sees goes to `seen`.
  std::string fetch(const PemPair& cert, const std::string& host) {
    auto server = testing_support::startServer([](ServerExchange& ex) { ex.respond(200, "ok"); }, &cert);
    if (!server) return "no server";
    Request req;
    req.url = base::cat("https://", host, ":", server->port(), "/");
    auto res = client_.send(base::Context::background(), std::move(req));
    if (res.ok()) return res->body;
    const std::string& text = res.error().text();
    const std::string lead = "tls: failed to verify certificate: ";
    auto at = text.find(lead);
    return at == std::string::npos ? text : text.substr(at + lead.size());
  }

  // The chains the hook has seen since the last call.
  std::vector<CertChain> takeSeen() {
    std::lock_guard lock(mu_);
    return std::exchange(seen_, {});
  }

 private:
  static HttpOptions options(HostTrustWindows* self) {
    HttpOptions opt = testing_support::testHttpOptions();
    opt.tls.rootsPem.clear();
    opt.tls.onVerifiedChain = [self](const CertChain& chain) {
      std::lock_guard lock(self->mu_);
      self->seen_.push_back(chain);
      return base::Error();
    };
    return opt;
  }

  static inline HCERTSTORE store_ = nullptr;
  static inline PCCERT_CONTEXT added_ = nullptr;
  std::mutex mu_;
  std::vector<CertChain> seen_;
  HttpClient client_{options(this)};
};

TEST_F(HostTrustWindows, AChainToARootInTheStoreIsAcceptedAndTheHookSeesItLeafFirst) {
  const PemPair served = inStore().issue({"localhost"});
  // The server sends its root too: the engine's chain holds it once.
  const PemPair withRoot{served.certPem + inStore().caPem(), served.keyPem};
  for (const PemPair* cert : {&served, &withRoot}) {
    EXPECT_EQ(fetch(*cert, "localhost"), "ok");
    const std::vector<CertChain> seen = takeSeen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (CertChain{pemToDer(served.certPem), pemToDer(inStore().caPem())}));
  }
  EXPECT_EQ(fetch(inStore().issue({"127.0.0.1"}), "127.0.0.1"), "ok");
}

TEST_F(HostTrustWindows, EveryFaultOfTheChainOrTheNameIsRefused) {
  const PemPair foreign = elsewhere().issue({"localhost"});
  struct Case {
    std::string name;
    PemPair cert;
    std::string host;
    std::string want;
  } cases[] = {
      // The server sends only its own certificate: the engine finds no root at all.
      {"a root not in the store", foreign, "localhost", "x509: certificate signed by unknown authority"},
      // It sends the root as well: the engine reaches a root the computer does not trust.
      {"a root not in the store, sent by the server", {foreign.certPem + elsewhere().caPem(), foreign.keyPem},
       "localhost", "x509: certificate signed by unknown authority"},
      {"another name", inStore().issue({"service.example"}), "localhost",
       "x509: certificate is valid for service.example, not localhost"},
      {"another IP address", inStore().issue({"127.0.0.2"}), "127.0.0.1",
       "x509: certificate is valid for 127.0.0.2, not 127.0.0.1"},
      {"expired", inStore().issue({"localhost"}, -1), "localhost",
       "x509: certificate has expired or is not yet valid"},
  };
  for (const Case& c : cases) EXPECT_EQ(fetch(c.cert, c.host), c.want) << c.name;
  EXPECT_TRUE(takeSeen().empty()) << "the hook sees verified chains only";
}

}  // namespace
}  // namespace net
