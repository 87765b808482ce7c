// A build as the development service sends it, through the two gates before it may be staged: the
// bytes against the digest the signed answer published, then the APK signature against the
// certificate expected for the artifact's package.
#include <gtest/gtest.h>

#include "installer/service_client.hpp"
#include "installer/verify_payload.hpp"
#include "support/apk_fixtures.hpp"
#include "devservice/dev_service.hpp"

namespace installer {
namespace {

const std::string kApi = "/api/v1/tamsel-installer";

std::string digestOf(std::string_view file) {
  for (const apk_fixtures::Expected& e : apk_fixtures::expected()) {
    if (e.file == file && !e.digests.empty()) return e.digests.front();
  }
  return {};
}

TEST(SignedDownload, ABuildFromTheServiceIsCheckedByDigestAndSigner) {
  auto started = devservice::Service::start({});
  ASSERT_TRUE(started.ok()) << started.error().text();
  std::unique_ptr<devservice::Service> svc = std::move(*started);
  base::ManualClock clock;
  base::Ctx ctx = base::Context::background();
  ClientOptions o;
  o.clock = &clock;
  o.proxy = nullptr;
  Client c(svc->url() + "/", std::move(o));
  ASSERT_TRUE(c.Redeem(ctx, svc->installCode()).ok());

  // The station expects the phone app to be signed by the RSA fixture key.
  const KnownPackages table = KnownPackages::fromPairs({{"phone_app", digestOf("v123-rsa.apk")}}).value();
  struct Case {
    const char* what;
    std::string apk;
    bool signerOK;
    std::string got;  // the certificate named in the refusal
  };
  const std::vector<Case> cases{
      {"the expected signer", apk_fixtures::load("v123-rsa.apk"), true, ""},
      {"another signer", apk_fixtures::load("v3-ec.apk"), false, digestOf("v3-ec.apk")},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    svc->setDownload(kApi + "/download?lane=duraxv", tc.apk);
    auto a = c.ResolveArtifact(ctx, "", "ABC123", "device", "E4610", "KYOCERA", "E4610", "9");
    ASSERT_TRUE(a.ok()) << a.error().text();
    auto bytes = c.DownloadApp(ctx, *a);
    ASSERT_TRUE(bytes.ok()) << bytes.error().text();
    EXPECT_TRUE(VerifyPayload(*bytes, a->SHA256).ok());

    base::Error signer = verifyAPKSigner(*bytes, a->PackageName, table);
    EXPECT_EQ(signer.ok(), tc.signerOK) << signer.text();
    if (!tc.signerOK) {
      const SignerError* e = signer.as<SignerError>();
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->Package, "com.quarlo.tamselphone");
      EXPECT_EQ(e->Got, tc.got);
    }
    // A byte changed after the digest was published never passes the first gate.
    std::string changed = *bytes;
    changed[changed.size() / 2] ^= 0x01;
    EXPECT_FALSE(VerifyPayload(changed, a->SHA256).ok());
  }
}

}  // namespace
}  // namespace installer
