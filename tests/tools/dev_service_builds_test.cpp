// The development service's catalogue: an artifact for every model the station's guide sets up,
// with signed test builds that pass the station's digest and signer gates, refusals for the rest,
// and the install reports it takes.
#include <gtest/gtest.h>

#include "installer/known_packages.hpp"
#include "installer/service_client.hpp"
#include "installer/service_error.hpp"
#include "installer/verify_payload.hpp"
#include "station/screen/guide.hpp"
#include "devservice/dev_service.hpp"

namespace {

using devservice::Json;

// Gives each test its own running service and a client that has redeemed that service's install
// code. Tests ask for artifacts through resolve() and compare the answers with the guide, the
// signer table or the service's stored reports. Members are destroyed in reverse order, so the
// client goes before the service it talks to and before the clock it points at.
class DevServiceBuilds : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = devservice::Service::start({});
    // A fatal failure in SetUp keeps the test body from running, so tests may use `svc` and
    // `client` without checking them.
    ASSERT_TRUE(started.ok()) << started.error().text();
    svc = std::move(*started);
    installer::ClientOptions o;
    o.clock = &clock;
    o.proxy = nullptr;
    client = std::make_unique<installer::Client>(svc->url(), std::move(o));
    ASSERT_TRUE(client->Redeem(ctx, svc->installCode()).ok());
  }
  // Everything but the model is fixed, so differing answers within a test come from the model
  // alone.
  base::Result<installer::Artifact> resolve(const std::string& model) {
    return client->ResolveArtifact(ctx, "", "SERIAL1", "device", model, "", model, "9");
  }

  base::ManualClock clock;
  base::Ctx ctx = base::Context::background();
  std::unique_ptr<devservice::Service> svc;
  std::unique_ptr<installer::Client> client;
};

TEST_F(DevServiceBuilds, EveryModelTheGuideSetsUpGetsSignedBuildsOfItsLane) {
  const installer::KnownPackages table = installer::KnownPackages::fromPairs(devservice::testBuildSigners()).value();
  std::vector<std::string> lanes;  // the lanes the models resolved to, each once, in the guide's order
  for (const station::GuideModel& m : station::BuiltinGuide().Models) {
    if (m.NotTamselized) continue;
    // The model's own code and its other codes must all resolve to the same lane and label, since
    // each is compared with the one guide entry.
    std::vector<std::string> codes{m.Model};
    codes.insert(codes.end(), m.Also.begin(), m.Also.end());
    for (const std::string& code : codes) {
      SCOPED_TRACE(code);
      auto a = resolve(code);
      ASSERT_TRUE(a.ok()) << a.error().text();
      if (std::find(lanes.begin(), lanes.end(), a->Lane) == lanes.end()) lanes.push_back(a->Lane);
      EXPECT_EQ(a->Lane, m.Lane);
      EXPECT_EQ(a->Label, m.Name);
      // Fatal, because both optionals are dereferenced below.
      ASSERT_TRUE(a->ZVT && a->Pictures);
      EXPECT_EQ(a->DeviceOwnerComponent, a->DeviceOwnerPackage + "/.ZvtAdminReceiver");
      // Package names come in two families: the "lg" lane has its own, and all other lanes share
      // the second. For "lg" the owner component is therefore
      // "com.android.cts.zvt/.ZvtAdminReceiver".
      const bool lg = m.Lane == "lg";
      EXPECT_EQ(a->PackageName, lg ? "com.android.cts.tamselphone" : "com.quarlo.tamselphone");
      EXPECT_EQ(a->DeviceOwnerPackage, lg ? "com.android.cts.zvt" : "com.quarlo.zvt");
      EXPECT_EQ(a->Pictures->PackageName, lg ? "com.android.cts.pictures" : "com.quarlo.tamselpictures");

      auto app = client->DownloadApp(ctx, *a);
      ASSERT_TRUE(app.ok()) << app.error().text();
      EXPECT_TRUE(installer::VerifyPayload(*app, a->SHA256).ok());
      EXPECT_EQ(app->size(), static_cast<std::size_t>(a->SizeBytes));
      EXPECT_TRUE(installer::verifyAPKSigner(*app, a->PackageName, table).ok());
      // Pointers into `a`, which outlives the loop. Both parts pass the same digest and signer
      // checks as the app.
      for (const installer::ZVTPart* part : {&*a->ZVT, &*a->Pictures}) {
        auto bytes = client->DownloadPart(ctx, part);
        ASSERT_TRUE(bytes.ok()) << bytes.error().text();
        EXPECT_TRUE(installer::VerifyPayload(*bytes, part->SHA256).ok());
        EXPECT_TRUE(installer::verifyAPKSigner(*bytes, part->PackageName, table).ok());
        // Each family has its own key: a launcher is never taken for a phone app.
        EXPECT_FALSE(installer::verifyAPKSigner(*bytes, a->PackageName, table).ok());
      }
    }
  }
  // Every lane the service offers is reached by some model the guide sets up, and no other.
  EXPECT_FALSE(lanes.empty());
  // Vector equality also compares order: models in lanes A, A, B, A leave {A, B} here, and the
  // client must list exactly that sequence.
  EXPECT_EQ(lanes, client->Lanes());
}

// The two kinds of refusal differ in status as well as code: 403 for a model that is known but not
// set up, 404 for one the service does not know.
TEST_F(DevServiceBuilds, ModelsNotSetUpAndUnknownModelsAreRefused) {
  struct Case {
    std::string model;
    int status;
    std::string code;
  };
  const std::vector<Case> cases{
      {"WP01", 403, "not_tamselized"},
      {"S22FLIP", 403, "not_tamselized"},
      {"Pixel 7", 404, "unknown_handset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    auto a = resolve(c.model);
    ASSERT_FALSE(a.ok());
    // as<>() gives null when the error is of another type, so the fatal check below comes before
    // any field is read.
    const installer::APIError* e = a.error().as<installer::APIError>();
    ASSERT_NE(e, nullptr) << a.error().text();
    EXPECT_EQ(e->Status, c.status);
    EXPECT_EQ(e->Code, c.code);
  }
}

TEST_F(DevServiceBuilds, ReportsAreKeptAsReceived) {
  auto a = resolve("LM-Y120");
  ASSERT_TRUE(a.ok()) << a.error().text();
  installer::Results checks;
  // The first value is the outcome, which the report carries as "ok"; the second is the
  // explanation.
  checks["version_floor"] = {false, "1.0 (needs 2.0.0 or newer)"};
  ASSERT_TRUE(client->Report(ctx, "failed", &*a, checks, "boom", installer::Device{.Serial = "SERIAL1", .Model = "LM-Y120"}).ok());
  // Waits for the report to reach the service before the list is read; the fatal size check then
  // guards the indexing of reports[0].
  ASSERT_TRUE(svc->waitReports(1));
  std::vector<Json> reports = svc->reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].at("outcome"), "failed");
  // The test never passes a lane itself: "lg" comes from the artifact resolved for LM-Y120 and
  // handed to Report.
  EXPECT_EQ(reports[0].at("lane"), "lg");
  EXPECT_EQ(reports[0].at("checks").at("version_floor").at("ok"), false);
  EXPECT_EQ(reports[0].at("detail"), "boom");
}

}  // namespace
