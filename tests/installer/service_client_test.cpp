// The installer's client against the development service over loopback: the sealed sign-in, the
// signed exchanges, and every way an answer or a request can be changed on the way. The client runs
// on a manual clock (its timestamps stand still unless a test moves them); the service on the real
// one.
#include "installer/service_client.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/text.hpp"
#include "crypto/digest.hpp"
#include "devservice/dev_service.hpp"
#include "station/screen/guide.hpp"
#include "support/test_pki.hpp"

namespace installer {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Signed targets start at the path, without scheme or host, so this prefix serves both for
// scripting answers and for comparing the targets the service recorded.
const std::string kApi = "/api/v1/tamsel-installer";

// HMAC-SHA-256 in hex through OpenSSL, apart from the code under test.
std::string referenceHmac(const std::string& key, const std::string& data) {
  // SHA-256 gives 32 bytes, so the buffer is exactly full and len comes back as 32.
  unsigned char out[32];
  unsigned int len = 0;
  // Key and data go in by pointer and size, not as C strings, because the key can be a raw digest
  // that holds zero bytes, as in the macKeyFor check below.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return crypto::hex(std::string(reinterpret_cast<char*>(out), len));
}

// {session id, timestamp, MAC} of a "ZVT-HMAC id:ts:mac" header.
std::vector<std::string> authParts(const Json& seen) {
  std::string auth = seen.at("authorization").get<std::string>();
  EXPECT_TRUE(base::startsWith(auth, "ZVT-HMAC ")) << auth;
  // The prefix with its space is nine characters, so "ZVT-HMAC s1:17:ab" gives {"s1", "17", "ab"}.
  // Callers read the timestamp at index 1.
  return base::split(auth.substr(9), ":");
}

// Every test gets its own service, so recorded requests, used install codes and scripted answers
// do not carry over from one test to the next. Tests drive the client, then look at what the
// service recorded.
class ServiceClient : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = devservice::Service::start({});
    // A fatal failure here keeps the test body from running, so no test dereferences an empty svc.
    ASSERT_TRUE(started.ok()) << started.error().text();
    svc = std::move(*started);
  }

  // The clock and the proxy are set here whatever the caller passed; other options, such as the
  // key table or the MAC label, go through unchanged. The slash added to the URL must not end up
  // in Host(), which the first test compares with the bare URL.
  std::unique_ptr<Client> client(ClientOptions o = {}) {
    o.clock = &clock;
    o.proxy = nullptr;
    return std::make_unique<Client>(svc->url() + "/", std::move(o));
  }
  std::unique_ptr<Client> signedIn() {
    auto c = client();
    base::Error err = c->Redeem(ctx, svc->installCode());
    // ASSERT cannot be used in a function that returns a value, so a failed sign-in is recorded
    // here and the test goes on with a client that is not signed in.
    EXPECT_TRUE(err.ok()) << err.text();
    return c;
  }
  // Returns copies in the order the service recorded them, so at(0) is the first request of that
  // kind and back() the latest.
  std::vector<Json> seen(const std::string& what) {
    std::vector<Json> out;
    for (const auto& s : svc->seen()) {
      if (s.what == what) out.push_back(s.data);
    }
    return out;
  }

  // Clients hold a pointer to this clock. It outlives them because the locals of a test body are
  // destroyed before the fixture is.
  base::ManualClock clock;
  base::Ctx ctx = base::Context::background();
  std::unique_ptr<devservice::Service> svc;
};

TEST_F(ServiceClient, SignsInResolvesDownloadsAndMintsOverSignedExchanges) {
  auto c = client();
  EXPECT_EQ(c->Host(), svc->url());
  ASSERT_TRUE(c->Redeem(ctx, svc->installCode()).ok());
  EXPECT_EQ(c->Provider(), "Development Provider");
  // The development service offers the lanes of the models the guide sets up, each once, in order.
  std::vector<std::string> lanes;
  // Keeps the first appearance of a lane and skips repeats without sorting: lanes b, a, b become
  // b, a. The comparison below depends on that order.
  for (const station::GuideModel& m : station::BuiltinGuide().Models) {
    if (!m.NotTamselized && std::find(lanes.begin(), lanes.end(), m.Lane) == lanes.end()) lanes.push_back(m.Lane);
  }
  // Two empty lists would compare equal and prove nothing, so the guide must yield at least one
  // lane.
  EXPECT_FALSE(lanes.empty());
  EXPECT_EQ(c->Lanes(), lanes);

  auto a = c->ResolveArtifact(ctx, "2.0.0", "ABC123", "device", "E4610", "KYOCERA", "E4610", "9");
  ASSERT_TRUE(a.ok()) << a.error().text();
  EXPECT_EQ(a->Lane, "duraxv");
  EXPECT_EQ(a->DeviceOwnerComponent, "com.quarlo.zvt/.ZvtAdminReceiver");
  ASSERT_TRUE(a->ZVT.has_value());
  Json sent = seen("installer-artifact").at(0).at("body");
  // The whole object is compared, so an extra field fails too. The third argument, "device",
  // appears in no field of the body.
  EXPECT_EQ(sent, (Json{{"android_release", "9"}, {"device", "E4610"}, {"installed_version", "2.0.0"},
                        {"manufacturer", "KYOCERA"}, {"model", "E4610"}, {"serial", "ABC123"}}));

  auto app = c->DownloadApp(ctx, *a);
  ASSERT_TRUE(app.ok()) << app.error().text();
  EXPECT_EQ(crypto::hex(crypto::sha256(*app)), a->SHA256);
  auto zvt = c->DownloadPart(ctx, &*a->ZVT);
  ASSERT_TRUE(zvt.ok()) << zvt.error().text();
  EXPECT_EQ(crypto::hex(crypto::sha256(*zvt)), a->ZVT->SHA256);
  // The length is given because the text begins with a zero byte: built from the pointer alone,
  // the string would be empty. One zero, "PK", two control bytes, a space and "binary" make 12.
  svc->setDownload(kApi + "/download?lane=lg", std::string("\0PK\x03\x04 binary", 12));
  auto lg = c->Download(ctx, "lg");
  ASSERT_TRUE(lg.ok()) << lg.error().text();
  EXPECT_EQ(*lg, std::string("\0PK\x03\x04 binary", 12));

  auto key = c->MintDeviceKey(ctx, "phone-1", "cHVi", "", "kyocera");
  ASSERT_TRUE(key.ok()) << key.error().text();
  EXPECT_EQ(key->KID, "dev-wrap-2026");
  EXPECT_EQ(crypto::fromBase64(key->WrappedKey)->size(), 256u);
  ASSERT_TRUE(c->MintDeviceKey(ctx, "phone-1", "cHVi", "standard", "kyocera").ok());
  ASSERT_TRUE(c->MintDeviceKey(ctx, "phone-1", "cHVi", "email", "kyocera").ok());
  std::vector<Json> mints = seen("installer-device-key");
  ASSERT_EQ(mints.size(), 3u);
  // The lane was passed in this call as well, yet it is left out together with the level; it
  // appears only in the third request, whose level is "email".
  EXPECT_EQ(mints[0].at("body"), (Json{{"phone_id", "phone-1"}, {"public_key", "cHVi"}}));
  EXPECT_EQ(mints[1].at("body"), mints[0].at("body"));  // "standard" sends no level either
  EXPECT_EQ(mints[2].at("body"),
            (Json{{"phone_id", "phone-1"}, {"public_key", "cHVi"}, {"level", "email"}, {"lane", "kyocera"}}));

  ASSERT_TRUE(c->SetPhoneMode(ctx, "ABC123", true).ok());
  EXPECT_EQ(svc->phoneMode("ABC123"), true);

  Results checks;
  checks["device_owner"] = {true, "com.quarlo.zvt"};
  // The lane, package name and version name in the report come from the artifact pointer. The TLS
  // test below passes null and gets a report without a lane.
  ASSERT_TRUE(c->Report(ctx, "installed", &*a, checks, "", Device{.Serial = "ABC123", .Model = "E4610"}).ok());
  Json report = seen("installer-report").at(0).at("body");
  EXPECT_EQ(report, (Json{{"outcome", "installed"}, {"serial", "ABC123"}, {"model", "E4610"},
                          {"checks", {{"device_owner", {{"ok", true}, {"detail", "com.quarlo.zvt"}}}}},
                          {"detail", ""}, {"lane", "duraxv"}, {"package_name", "com.quarlo.tamselphone"},
                          {"version_name", "3.1.0"}}));  // plain http: no "connection"
  EXPECT_EQ(c->Connection(), "");
}

// With the clock still, the second request cannot reuse the first one's second and takes t + 1.
// After five seconds the clock is ahead again, at t + 5, and its own time is used rather than t +
// 2.
TEST_F(ServiceClient, TimestampsStrictlyIncreaseWithinOneSecond) {
  auto c = signedIn();
  ASSERT_TRUE(c->Download(ctx, "kyocera").ok());
  ASSERT_TRUE(c->Download(ctx, "kyocera").ok());
  clock.advance(5s);
  ASSERT_TRUE(c->Download(ctx, "kyocera").ok());
  std::vector<Json> gets = seen("installer-download");
  ASSERT_EQ(gets.size(), 3u);
  const std::int64_t t = std::stoll(authParts(gets[0])[1]);
  // The clock has moved by five seconds since the first download, hence the subtraction. That
  // download carries the clock's exact second, so signing in did not use it up.
  EXPECT_EQ(t, std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count() - 5);
  EXPECT_EQ(std::stoll(authParts(gets[1])[1]), t + 1);
  EXPECT_EQ(std::stoll(authParts(gets[2])[1]), t + 5);
  EXPECT_EQ(gets[0].at("target"), kApi + "/download?lane=kyocera");
}

TEST(ServiceMac, RequestAndAnswerMacsFollowTheSignedText) {
  const std::string key = macKeyFor("token-1", "TVZ-TEST-1");
  // The MAC key is itself an HMAC: the raw digest of the token is the key and the label is the
  // data. The result is raw bytes, turned to hex here for comparison.
  EXPECT_EQ(crypto::hex(key), referenceHmac(crypto::sha256("token-1"), "TVZ-TEST-1"));
  // A GET has no body: the body hash is the empty text, not the hash of nothing.
  EXPECT_EQ(requestMAC(key, 1765800000, "GET", "/api/v1/tamsel-installer/download?lane=lg", ""),
            referenceHmac(key, "1765800000\nGET\n/api/v1/tamsel-installer/download?lane=lg\n"));
  // Timestamp, method, target and body hash are joined by newlines, with none after the hash. In
  // the GET case above, the text therefore ends with the newline that follows the target.
  EXPECT_EQ(requestMAC(key, 7, "POST", "/p", "{}"),
            referenceHmac(key, "7\nPOST\n/p\n" + crypto::hex(crypto::sha256("{}"))));
  // An answer is hashed even when empty.
  EXPECT_EQ(responseMAC(key, "abc", ""),
            referenceHmac(key, "abc\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST(ServiceMac, EscapesAsTheServiceReadsThem) {
  // In a query a space becomes "+", so the slash, "&" and "=" must be escaped to stay part of the
  // value; é becomes its two UTF-8 bytes, C3 and A9.
  EXPECT_EQ(queryEscape("lg classic/2&x=é"), "lg+classic%2F2%26x%3D%C3%A9");
  // In a path a space becomes %20 and a plus stays as it is. Slash and question mark are escaped,
  // since they would otherwise start a new segment or the query.
  EXPECT_EQ(pathEscape("ABC 1/2?:@+"), "ABC%201%2F2%3F:@+");
}

TEST_F(ServiceClient, ChangedAnswersAreCaught) {
  auto c = signedIn();
  for (devservice::Tamper how : {devservice::Tamper::wrongMac, devservice::Tamper::noMac, devservice::Tamper::body}) {
    // Set again on each turn, because one setting changes one answer.
    svc->tamperInstaller(how);
    auto a = c->ResolveArtifact(ctx, "", "ABC123", "device", "E4610", "KYOCERA", "E4610", "9");
    ASSERT_FALSE(a.ok());
    EXPECT_TRUE(a.error().is(ErrAltered)) << a.error().text();
  }
  svc->tamperInstaller(devservice::Tamper::noMac);
  auto bytes = c->Download(ctx, "kyocera");
  EXPECT_TRUE(bytes.error().is(ErrAltered));
  EXPECT_TRUE(c->Download(ctx, "kyocera").ok());  // the tampering was for one answer only
}

TEST_F(ServiceClient, RefusalsComeBackAsAPIErrorsAndRequestAlteredAsTheTamperSignal) {
  auto c = signedIn();
  const std::string artifact = kApi + "/artifact";
  // This one code is turned into ErrAltered instead of an APIError, so callers can tell a changed
  // request from an ordinary refusal. It answers a single request: the next call on the same path
  // gets the service's own 404.
  svc->refuse(artifact, 401, "request_altered", "The request was changed.");
  auto a = c->ResolveArtifact(ctx, "", "S", "device", "E4610", "", "", "");
  EXPECT_TRUE(a.error().is(ErrAltered));
  EXPECT_EQ(asAPIError(a.error()), nullptr);

  a = c->ResolveArtifact(ctx, "", "S", "device", "NOKIA-1", "", "", "");
  ASSERT_NE(asAPIError(a.error()), nullptr);
  EXPECT_EQ(asAPIError(a.error())->Code, "unknown_handset");
  EXPECT_EQ(asAPIError(a.error())->Status, 404);

  svc->script(artifact, 404, R"({"detail": "Phone unknown"})");
  EXPECT_EQ(c->ResolveArtifact(ctx, "", "S", "device", "E4610", "", "", "").error().text(), "Phone unknown");
  // With no JSON to read a detail from, the message falls back to the status code and the HTML is
  // not shown.
  svc->script(artifact, 502, "<html>bad gateway</html>");
  EXPECT_EQ(c->ResolveArtifact(ctx, "", "S", "device", "E4610", "", "", "").error().text(),
            "the server refused (502)");
}

TEST_F(ServiceClient, DeviceKeysThatAreNotUsableAreRefused) {
  auto c = signedIn();
  const std::string path = kApi + "/device-key";
  const std::string b64 = crypto::base64("x");
  // The first argument counts raw bytes before Base64, which is how the cases below reach 255, 256
  // and 257.
  auto answer = [&](std::size_t wrapped, std::string package, std::string sig, std::string kid) {
    return Json{{"wrapped_key", crypto::base64(std::string(wrapped, 'w'))}, {"package", std::move(package)},
                {"sig", std::move(sig)}, {"kid", std::move(kid)}};
  };
  struct Case {
    const char* what;
    Json body;
    bool usable;
  };
  // Each refused row breaks one rule of a good answer: the wrapped key is exactly 256 bytes,
  // package and sig are not empty, sig is Base64, and the kid is a string of 1 to 64 characters
  // without capitals.
  const Case cases[] = {
      {"256 bytes", answer(256, b64, b64, "k-1"), true},
      {"64-character kid", answer(256, b64, b64, std::string(64, 'a')), true},
      {"255 bytes", answer(255, b64, b64, "k-1"), false},
      {"257 bytes", answer(257, b64, b64, "k-1"), false},
      {"empty sig", answer(256, b64, "", "k-1"), false},
      {"sig not Base64", answer(256, b64, "not base64!", "k-1"), false},
      {"empty package", answer(256, "", b64, "k-1"), false},
      {"capital in kid", answer(256, b64, b64, "K-1"), false},
      {"65-character kid", answer(256, b64, b64, std::string(65, 'a')), false},
      {"empty kid", answer(256, b64, b64, ""), false},
      {"wrapped key missing", Json{{"package", b64}, {"sig", b64}, {"kid", "k"}}, false},
      {"kid not a string", Json{{"wrapped_key", crypto::base64(std::string(256, 'w'))}, {"package", b64}, {"sig", b64}, {"kid", 1}}, false},
  };
  for (const Case& k : cases) {
    // The answer is signed, so it passes the MAC check and the refusal comes from its contents,
    // not from ErrAltered.
    svc->answerSigned(path, k.body);
    auto key = c->MintDeviceKey(ctx, "p", "k", "", "");
    EXPECT_EQ(key.ok(), k.usable) << k.what;
    if (k.usable) {
      EXPECT_EQ(key->WrappedKey, k.body.at("wrapped_key")) << k.what;  // as received
    } else {
      EXPECT_EQ(key.error().text(), "the server's key for this phone is not usable") << k.what;
    }
  }
}

TEST_F(ServiceClient, APathThatWouldNotBeSentAsSignedIsRefusedBeforeSending) {
  auto c = signedIn();
  // A space and é would have to be escaped on the way, and whatever follows "#" is a fragment that
  // HTTP does not send. In each case the service would check the MAC against a different text.
  for (const char* path : {"/api/v1/tamsel-installer/download?lane=a b", "/api/v1/tamsel-installer/download?lane=é",
                           "/api/v1/tamsel-installer/download?lane=a#b"}) {
    ZVTPart part{.DownloadPath = path};
    auto bytes = c->DownloadPart(ctx, &part);
    EXPECT_EQ(bytes.error().text(), base::cat("the request ", base::quote(path), " would not be signed as it is sent"));
  }
  // Both counts are zero, so the requests were neither served nor turned away by the service: the
  // client stopped them itself.
  EXPECT_EQ(svc->count("installer-download"), 0u);
  EXPECT_EQ(svc->count("installer-refused"), 0u);

  // Not under the download prefix, or no part at all: nothing is asked either.
  ZVTPart elsewhere{.DownloadPath = "/api/v1/tamsel-station/self"};
  EXPECT_EQ(c->DownloadPart(ctx, &elsewhere).error().text(), "the server named no download for this part");
  EXPECT_EQ(c->DownloadPart(ctx, nullptr).error().text(), "the server named no download for this part");
  // An artifact without its own path downloads its lane, escaped.
  svc->setDownload(kApi + "/download?lane=lg+classic", "lg bytes");
  Artifact a;
  a.Lane = "lg classic";
  EXPECT_EQ(c->DownloadApp(ctx, a).value(), "lg bytes");
}

TEST_F(ServiceClient, SignedCallsNeedASignIn) {
  auto c = client();
  EXPECT_EQ(c->Download(ctx, "lg").error().text(), "the installer is not signed in to Tamsel Vaze");
  EXPECT_EQ(c->SetPhoneMode(ctx, "S", true).text(), "the installer is not signed in to Tamsel Vaze");
  // Nothing was recorded, so the missing sign-in is noticed before a request goes out.
  EXPECT_EQ(svc->seen().size(), 0u);
}

TEST_F(ServiceClient, SignInFailures) {
  // An install code works once.
  const std::string code = svc->installCode();
  ASSERT_TRUE(client()->Redeem(ctx, code).ok());
  // A new client tries the used code, so the refusal comes from the service and not from anything
  // the first client remembers.
  base::Error again = client()->Redeem(ctx, code);
  ASSERT_NE(asAPIError(again), nullptr) << again.text();
  EXPECT_EQ(asAPIError(again)->Code, "code_invalid");

  // Replies that are missing, empty or cannot be opened with this sign-in's key.
  const std::string redeem = kApi + "/redeem";
  for (const char* body : {R"({})", R"({"sealed_reply": ""})", R"({"sealed_reply": "AAAA"})", "not json",
                           R"({"sealed_reply": 5})"}) {
    // Status 200 is not enough for a sign-in. The bodies cover a missing, an empty and an
    // unopenable reply, text that is not JSON, and a number where a string belongs.
    svc->script(redeem, 200, body);
    base::Error err = client()->Redeem(ctx, svc->installCode());
    EXPECT_TRUE(err.is(ErrAltered)) << body << ": " << err.text();
  }

  // The build's key table.
  ClientOptions none;
  none.sealKeys = {};
  EXPECT_EQ(client(none)->Redeem(ctx, "1").text(), "this program carries no Tamsel Vaze key named \"tamsel-seal-2026-10\"");
  ClientOptions shortKey;
  // The name is found this time but its key decodes to 31 bytes, so the message changes from a
  // missing key to an unusable one.
  shortKey.sealKeys = {{"tamsel-seal-2026-10", crypto::base64(std::string(31, 'k'))}};
  EXPECT_EQ(client(shortKey)->Redeem(ctx, "1").text(), "this program's Tamsel Vaze key \"tamsel-seal-2026-10\" is not usable");
  // A MAC label that is not the service's makes every signed request fail at the service.
  ClientOptions label;
  label.macLabel = "OTHER-LBL1";
  auto wrongLabel = client(label);
  // The sign-in still succeeds, as the label matters only for the key that signs the exchanges
  // after it.
  ASSERT_TRUE(wrongLabel->Redeem(ctx, svc->installCode()).ok());
  EXPECT_TRUE(wrongLabel->Download(ctx, "lg").error().is(ErrAltered));
}

TEST_F(ServiceClient, UnreachableServiceAndKeptPhoneMode) {
  Client nowhere("http://127.0.0.1:1", ClientOptions{.clock = &clock, .proxy = nullptr});
  base::Error err = nowhere.Redeem(ctx, "1");
  // Only the start is compared, because the rest of the message depends on the cause of the failed
  // connection.
  EXPECT_TRUE(base::startsWith(err.text(), "could not reach Tamsel Vaze: ")) << err.text();

  auto c = signedIn();
  // The reply contradicts the request for true, and SetPhoneMode must report that rather than
  // success.
  svc->answerSigned(kApi + "/phones/ABC123/mode", {{"simple_mode", false}});
  EXPECT_EQ(c->SetPhoneMode(ctx, "ABC123", true).text(), "the server kept Simple mode off");
  // The slash in the serial becomes %2F, so the serial stays one path segment.
  ASSERT_TRUE(c->SetPhoneMode(ctx, "ABC 12/3", false).ok());
  EXPECT_EQ(seen("installer-phone-mode").back().at("target"), kApi + "/phones/ABC%2012%2F3/mode");
  EXPECT_EQ(seen("installer-phone-mode").back().at("body"),
            (Json{{"simple_mode", false}, {"sim_call_policy", "ring"}, {"sim_text_policy", "ignore"}}));
}

TEST(ServiceClientTls, ConnectionSaysWhetherTheChainsReachedAPinnedRoot) {
  const auto& cert = testing_support::localhostCert();
  auto svc = devservice::Service::start({.certPem = cert.certPem, .keyPem = cert.keyPem});
  ASSERT_TRUE(svc.ok()) << svc.error().text();
  base::ManualClock clock;
  base::Ctx ctx = base::Context::background();
  // The pin is computed from the test authority's certificate, so it follows whatever certificate
  // the test uses.
  const std::string rootPin = spkiPin(testing_support::pemToDer(testing_support::testPki().caPem()));

  // Both rounds accept the same root through rootsPem, so both handshakes succeed. The pin alone
  // decides between "pinned" and "inspected".
  for (bool pinned : {true, false}) {
    ClientOptions o{.clock = &clock, .rootsPem = testing_support::testPki().caPem(), .proxy = nullptr};
    if (pinned) o.rootPins = {{rootPin, "Test root"}};
    Client c((*svc)->url(), o);
    // Empty until a first connection has been made.
    EXPECT_EQ(c.Connection(), "");
    ASSERT_TRUE(c.Redeem(ctx, (*svc)->installCode()).ok());
    EXPECT_EQ(c.Connection(), pinned ? "pinned" : "inspected");
    ASSERT_TRUE(c.Report(ctx, "failed", nullptr, {}, "why", Device{.Serial = "S"}).ok());
  }
  std::vector<Json> reports;
  for (const auto& s : (*svc)->seen()) {
    if (s.what == "installer-report") reports.push_back(s.data.at("body"));
  }
  // One service serves both rounds, so its reports stand in loop order: pinned first, then
  // inspected.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].at("connection"), "pinned");
  EXPECT_EQ(reports[1].at("connection"), "inspected");
  EXPECT_FALSE(reports[0].contains("lane"));  // no artifact
}

}  // namespace
}  // namespace installer
