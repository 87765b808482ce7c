// The client's guide fetch and picture cache: against a scripted HTTP seam for the checks (names,
// paths, size, digest, cache), and against the development service over loopback for the real
// road (the guide, key-by-key fallback, 404, every picture the built-in guide names).
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <filesystem>
#include <thread>

#include "base/files.hpp"
#include "base/text.hpp"
#include "station/client.hpp"
#include "station/net_transport.hpp"
#include "support/client_peer.hpp"
#include "devservice/dev_service.hpp"
#include "support/fake_service.hpp"
#include "support/paths.hpp"
#include "support/quiet_ui.hpp"

namespace station {
namespace {

namespace fs = std::filesystem;
using testing_support::FakeHttp;
using testing_support::SeenRequest;

// Gives the digest in lower-case hex: 32 bytes become 64 characters, high half first, so the byte
// 0xAF is written "af".
std::string sha256Hex(const std::string& data) {
  // Sized for the largest digest the library knows; n receives the real length, 32 for SHA-256,
  // and bounds the loop.
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < n; ++i) out += base::cat(static_cast<char>("0123456789abcdef"[d[i] >> 4]),
                                                        static_cast<char>("0123456789abcdef"[d[i] & 15]));
  return out;
}

// Loading succeeds with nothing in it, so a client built on this store starts signed out, and
// saves are dropped.
class NoStore final : public Store {
 public:
  // The inner optional is spelled out so that the result is a success holding "no credentials" and
  // not an error.
  base::Result<std::optional<Credentials>> Load() override { return base::Result<std::optional<Credentials>>(std::optional<Credentials>()); }
  base::Error Save(const Credentials&) override { return {}; }
  base::Error Clear() override { return {}; }
};

// A client whose HTTP goes to a scripted service, with its picture cache in a fresh folder.
struct PictureRig {
  // The order of the members matters: the client's initializer uses the clock, folder, HTTP fake,
  // store and screen, so they must be declared before it. They are then also destroyed after it.
  base::ManualClock clock;
  fs::path dir = testing_support::tempDir("pictures");
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  NoStore store;
  testing_support::QuietUI ui;
  // The cache folder is named here but not created, which lets tests check that a refused picture
  // leaves no folder behind.
  Client client{store, ui, nullptr, Config{"https://svc.example", "0.6.0", "pc", "m", base::utf8Text(dir / "cache"), {}},
                ClientDeps{&clock, http, nullptr}};
  base::Ctx ctx = base::Context::background();

  ~PictureRig() { fs::remove_all(dir); }
  // The service answers every request with this status and body.
  void answer(int status, std::string body) {
    // Status and body are captured by value because the handler is kept and called after this
    // function has returned.
    http->setHandler([status, body](const SeenRequest&) { return base::Result<HttpAnswer>(HttpAnswer{status, body}); });
  }
  fs::path cached(const std::string& name) { return dir / "cache" / (name + ".png"); }
};

// The signature and a header declaring width x height, then bytes no decoder is shown here.
std::string pngOf(unsigned w, unsigned h) {
  // The lengths are passed explicitly because the second piece begins with zero bytes, which would
  // end a plain C string at once. It is the header chunk's length, 13, as four bytes, followed by
  // its type.
  std::string b = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0dIHDR", 8);
  // Width, then height, each as four bytes with the highest first: 400 is 0x190 and becomes 00 00
  // 01 90.
  for (unsigned v : {w, h}) {
    for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((v >> shift) & 0xFF);
  }
  return b + " a small picture";
}
const std::string kPNG = pngOf(400, 300);
// Just as small a file as the other, but it declares 256 million pixels, so a size limit in bytes
// alone would let it through.
const std::string kHugePNG = pngOf(16000, 16000);

// Follows one name through three stages: downloaded and stored, served from the cache, then
// replaced when the expected digest changes. The request count, 1, 1 and 2, tells which of these
// happened.
TEST(FetchPicture, FetchesChecksAndCaches) {
  PictureRig rig;
  rig.answer(200, kPNG);
  const std::string digest = sha256Hex(kPNG);
  auto got = ClientTestPeer::fetchPicture(rig.client, rig.ctx, "duraxv", "/static/tamsel-devices/duraxv.png",
                                          base::toLower(digest));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, kPNG);
  ASSERT_EQ(rig.http->requests().size(), 1u);
  EXPECT_EQ(rig.http->requests()[0].url, "https://svc.example/static/tamsel-devices/duraxv.png");
  EXPECT_EQ(rig.http->requests()[0].header("Authorization"), "<none>");  // pictures go without the token
  EXPECT_EQ(base::readFile(rig.cached("duraxv")).value(), kPNG);
  // The data goes through a ".new" file beside the final one, and a finished fetch must not leave
  // it there.
  EXPECT_FALSE(fs::exists(rig.dir / "cache" / "duraxv.png.new"));

  // Cached with the right digest (in any case): no request at all.
  rig.answer(500, "");
  std::string upper = digest;
  // The cast through unsigned char is needed because toupper is undefined for negative values,
  // which a plain char may hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  got = ClientTestPeer::fetchPicture(rig.client, rig.ctx, "duraxv", "/static/tamsel-devices/duraxv.png", upper);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, kPNG);
  EXPECT_EQ(rig.http->requests().size(), 1u);

  // A cached file that no longer matches the guide is fetched again and overwritten.
  const std::string newer = kPNG + " v2";
  rig.answer(200, newer);
  got = ClientTestPeer::fetchPicture(rig.client, rig.ctx, "duraxv", "/static/tamsel-devices/duraxv.png",
                                     sha256Hex(newer));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(rig.http->requests().size(), 2u);
  EXPECT_EQ(base::readFile(rig.cached("duraxv")).value(), newer);
}

// Bad names and paths must be refused before a request goes out; a wrong status, size, digest or
// picture can be found just after one. The "asked" column keeps the two groups apart, so a check
// moved to the wrong side of the request fails here.
TEST(FetchPicture, RefusesWhatIsNotThePicture) {
  // Pads the picture to 2097152 bytes, which is 2 x 1024 x 1024, so the largest size allowed is
  // tested exactly.
  const std::string limit = kPNG + std::string(2097152 - kPNG.size(), 'x');
  // Its case passes the digest of this very text, so the digest agrees and the one extra byte is
  // what gets it refused.
  const std::string over = limit + "x";
  struct Case {
    const char* what;
    std::string name, path, digest;
    int status;
    std::string body;
    std::string error;  // "" success
    bool asked;
  };
  const std::string ok = "/static/p.png";
  const Case cases[] = {
      {"exactly 2 MiB", "big", ok, sha256Hex(limit), 200, limit, "", true},
      {"one byte over 2 MiB", "big", ok, sha256Hex(over), 200, over, "the picture is not the one the guide names", true},
      {"wrong digest", "p", ok, sha256Hex("other"), 200, kPNG, "the picture is not the one the guide names", true},
      {"not found", "p", ok, sha256Hex(kPNG), 404, "gone", "the picture answered 404", true},
      {"16000 x 16000 pixels", "p", ok, sha256Hex(kHugePNG), 200, kHugePNG, "the picture is not one this program shows",
       true},
      {"upper-case name", "DuraXV", ok, sha256Hex(kPNG), 200, kPNG, "bad picture name \"DuraXV\"", false},
      {"empty name", "", ok, sha256Hex(kPNG), 200, kPNG, "bad picture name \"\"", false},
      {"name with a path", "../x", ok, sha256Hex(kPNG), 200, kPNG, "bad picture name \"../x\"", false},
      {"name with a dot", "a.b", ok, sha256Hex(kPNG), 200, kPNG, "bad picture name \"a.b\"", false},
      {"41 characters", std::string(41, 'a'), ok, sha256Hex(kPNG), 200, kPNG,
       "bad picture name \"" + std::string(41, 'a') + "\"", false},
      {"another host", "p", "//evil.example/p.png", sha256Hex(kPNG), 200, kPNG,
       "the picture is not on this server: \"//evil.example/p.png\"", false},
      {"a full URL", "p", "https://evil.example/p.png", sha256Hex(kPNG), 200, kPNG,
       "the picture is not on this server: \"https://evil.example/p.png\"", false},
      {"a relative path", "p", "p.png", sha256Hex(kPNG), 200, kPNG, "the picture is not on this server: \"p.png\"",
       false},
      {"a line break", "p", "/p.png\r\nX: y", sha256Hex(kPNG), 200, kPNG,
       "the picture is not on this server: \"/p.png\\r\\nX: y\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new rig per case, so neither the request count nor a cached file from an earlier case can
    // affect this one.
    PictureRig rig;
    rig.answer(c.status, c.body);
    auto got = ClientTestPeer::fetchPicture(rig.client, rig.ctx, c.name, c.path, c.digest);
    EXPECT_EQ(rig.http->requests().size(), c.asked ? 1u : 0u);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      // Compares lengths, not contents, so a mismatch prints two numbers instead of two megabytes.
      EXPECT_EQ(got->size(), c.body.size());
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), c.error);
    // Nothing refused is cached.
    EXPECT_FALSE(fs::exists(rig.dir / "cache")) << c.what;
  }
}

TEST(FetchPicture, TransportErrorsComeBackUnchanged) {
  PictureRig rig;  // no handler: the fake refuses the connection
  auto got = ClientTestPeer::fetchPicture(rig.client, rig.ctx, "p", "/p.png", sha256Hex(kPNG));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "dial tcp 127.0.0.1:9: connect: connection refused");
}

// Plants a symbolic link under the name the download is first written to, pointing at another
// file. The picture must still arrive, the other file must keep its text, and the cache must end
// up with a file of its own.
TEST(FetchPicture, ALinkLeftAtTheNewFileIsNotWrittenThrough) {
  PictureRig rig;
  fs::create_directories(rig.dir / "cache");
  fs::path victim = rig.dir / "victim.txt";
  // writeFile returns an error that is true when something went wrong, so ASSERT_FALSE here means
  // the write succeeded.
  ASSERT_FALSE(base::writeFile(victim, "keep me"));
  std::error_code ec;
  fs::create_symlink(victim, rig.dir / "cache" / "p.png.new", ec);
  // Some systems and accounts may not create symbolic links; the test is then skipped, as its
  // subject cannot be set up.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  rig.answer(200, kPNG);
  auto got = ClientTestPeer::fetchPicture(rig.client, rig.ctx, "p", "/p.png", sha256Hex(kPNG));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(base::readFile(victim).value(), "keep me");
  EXPECT_EQ(base::readFile(rig.cached("p")).value(), kPNG);
  // Needed besides the content check: if the link itself had been moved into place, reading
  // through it could still give the right bytes.
  EXPECT_FALSE(fs::is_symlink(rig.cached("p")));
}

// Shows which cache name each kind of picture gets. A model's picture uses its lane; a walkthrough
// picture uses the model in lower-case letters and digits plus a two-digit step, so "Kyocera
// E-4610" at step 3 becomes "kyocerae4610-03".
TEST(FetchPicture, ModelAndWalkthroughPictures) {
  PictureRig rig;
  rig.answer(200, kPNG);
  GuideModel m;
  m.Lane = "duraxv";
  m.PictureURL = "/static/tamsel-devices/duraxv.png";
  // The address is set but the digest is not, and that is enough to count as no picture, since
  // nothing could be checked against it.
  EXPECT_EQ(rig.client.Picture(rig.ctx, m).error().text(), "no picture for this phone");
  m.PictureSHA256 = sha256Hex(kPNG);
  ASSERT_TRUE(rig.client.Picture(rig.ctx, m).ok());
  EXPECT_TRUE(fs::exists(rig.cached("duraxv")));

  station::GuidePicture p{"/static/tamsel-guide/e4610/03-settings.png", "", "say"};
  EXPECT_EQ(rig.client.GuidePicture(rig.ctx, "E4610", 3, p).error().text(), "no picture at this step");
  p.SHA256 = sha256Hex(kPNG);
  ASSERT_TRUE(rig.client.GuidePicture(rig.ctx, "Kyocera E-4610", 3, p).ok());
  EXPECT_TRUE(fs::exists(rig.cached("kyocerae4610-03")));
  // Same picture and digest as before, but another model text and step, so it is stored a second
  // time under its own name.
  ASSERT_TRUE(rig.client.GuidePicture(rig.ctx, "E4610", 12, p).ok());
  EXPECT_TRUE(fs::exists(rig.cached("e4610-12")));
}

TEST(PictureDir, ConfigFirstThenTheUsersFolders) {
  PictureRig rig;
  EXPECT_EQ(ClientTestPeer::pictureDir(rig.client), base::utf8Text(rig.dir / "cache"));
  // Its cache folder setting is empty, which makes the client choose a folder itself.
  Client plain{rig.store, rig.ui, nullptr, Config{"https://svc.example", "0.6.0", "pc", "m", "", {}},
               ClientDeps{&rig.clock, rig.http, nullptr}};
  // Compares the end alone because the start depends on the user's own folders. Joining with
  // fs::path gives the separators of the system the test runs on.
  EXPECT_TRUE(base::endsWith(ClientTestPeer::pictureDir(plain),
                             base::utf8Text(fs::path("Tamsel Vaze") / "Vozuvi Rozevav" / "pictures")))
      << ClientTestPeer::pictureDir(plain);
}

// ---- against the development service --------------------------------------------------------

struct ServiceRig {
  base::ManualClock clock;
  std::unique_ptr<devservice::Service> svc;
  fs::path dir = testing_support::tempDir("guide");
  NoStore store;
  testing_support::QuietUI ui;
  // A pointer, because the client can be built only once the service is running and its address is
  // known.
  std::unique_ptr<Client> client;
  base::Ctx ctx = base::Context::background();

  ServiceRig() {
    auto started = devservice::Service::start({});
    EXPECT_TRUE(started.ok()) << started.error().text();
    svc = std::move(*started);
    client = std::make_unique<Client>(store, ui, nullptr,
                                      Config{svc->url(), "0.6.0", "pc", "m", base::utf8Text(dir / "cache"), {}},
                                      ClientDeps{&clock, realHttpTransport(clock), realSocketDialer(clock)});
    devservice::StationInfo s = svc->addStation(devservice::Account::dealer);
    // Signs in directly, so the tests can fetch guides and pictures without running a whole
    // session.
    ClientTestPeer::signIn(*client, Credentials{s.token, s.id, s.name, s.accountName, s.dealerNumber, svc->url(), false});
  }
  ~ServiceRig() {
    // The client goes before the service it talks to, and the folder last, when neither can still
    // be using it.
    client.reset();
    svc.reset();
    fs::remove_all(dir);
  }
  // Returns a shared pointer copied under the lock, so the guide stays alive for the caller even
  // if a refresh replaces it meanwhile.
  std::shared_ptr<const Guide> guide() {
    std::lock_guard lock(ClientTestPeer::view(*client).mu);
    return ClientTestPeer::view(*client).guide;
  }
  bool noGuide() {
    std::lock_guard lock(ClientTestPeer::view(*client).mu);
    return ClientTestPeer::view(*client).noGuide;
  }
  // Taking the signal also clears it: a second call gives false until something changes again.
  bool changed() { return ClientTestPeer::view(*client).changes().take(); }
};

// The scripted guide has one state and one model. What it has is used, and what it lacks, such as
// "two_phones" and "S2720", comes from the built-in copy.
TEST(RefreshGuide, AGuideMissingAStateFallsBackToTheBuiltInCopy) {
  ServiceRig rig;
  // A scripted answer serves one request; the next one for this path gets the service's real
  // guide.
  rig.svc->script("/api/v1/tamsel-station/guide", 200,
                  R"j({"states": {"ready": {"headline": "Ready from the service", "pill": "Ready"}},
                      "models": [{"model": "E4610", "name": "DuraXV (service)"}]})j");
  ClientTestPeer::refreshGuide(*rig.client, rig.ctx);
  auto g = rig.guide();
  ASSERT_TRUE(g);
  EXPECT_TRUE(rig.changed());
  State ready;
  ready.Code = "ready";
  ready.Model = "E4610";
  EXPECT_EQ(g->Text(ready).Headline, "Ready from the service");
  State two;
  two.Code = "two_phones";
  EXPECT_EQ(g->Text(two), BuiltinGuide().Text(two));
  EXPECT_EQ(g->ModelFor("E4610")->Name, "DuraXV (service)");
  EXPECT_EQ(g->ModelFor("S2720")->Name, "Kyocera Cadence");

  // The next socket's refresh replaces it whole with what the service has now.
  ClientTestPeer::refreshGuide(*rig.client, rig.ctx);
  ASSERT_TRUE(rig.guide());
  EXPECT_EQ(*rig.guide()->ModelFor("E4610"), BuiltinGuide().Models[0]);
  // Two refreshes but a count of one, because the service counts its own answers and not scripted
  // ones.
  EXPECT_EQ(rig.svc->count("guide"), 1u);  // the scripted answer was the first
}

// The script covers the first request alone, so a later one would succeed and raise the count. A
// count of 0 and a guide still missing prove that the client stopped asking.
TEST(RefreshGuide, A404TurnsTheGuideOffForTheClientsLife) {
  ServiceRig rig;
  rig.svc->script("/api/v1/tamsel-station/guide", 404, R"({"detail": "Not found."})");
  ClientTestPeer::refreshGuide(*rig.client, rig.ctx);
  EXPECT_TRUE(rig.noGuide());
  EXPECT_FALSE(rig.guide());
  EXPECT_FALSE(rig.changed());
  ClientTestPeer::refreshGuide(*rig.client, rig.ctx);
  ClientTestPeer::refreshGuide(*rig.client, rig.ctx);
  EXPECT_EQ(rig.svc->count("guide"), 0u);  // never asked again (the service would answer now)
  EXPECT_FALSE(rig.guide());
}

TEST(RefreshGuide, FailuresAndEmptyGuidesKeepTheGuideInUse) {
  ServiceRig rig;
  ClientTestPeer::refreshGuide(*rig.client, rig.ctx);
  auto first = rig.guide();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->States.size(), BuiltinGuide().States.size());
  // Besides checking the first fetch, this uses up its signal, so each case below starts with none
  // pending.
  EXPECT_TRUE(rig.changed());

  struct Case {
    const char* what;
    int status;
    const char* body;
    // Whether a change is announced. A well-formed guide without states still announces one,
    // although the guide in use stays the same.
    bool signal;
  };
  const Case cases[] = {
      {"no states", 200, R"({"states": {}, "steps": {"check": "x"}})", true},
      {"no JSON object", 200, R"([1, 2])", false},
      {"a field of the wrong type", 200, R"({"states": {"ready": {"hand_steps": "one"}}})", false},
      {"a server error", 500, R"({"detail": "boom"})", false},
      {"not JSON", 200, "<html>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig.svc->script("/api/v1/tamsel-station/guide", c.status, c.body);
    ClientTestPeer::refreshGuide(*rig.client, rig.ctx);
    // Compares pointers: the very same guide object must stay in use, not merely an equal one.
    EXPECT_EQ(rig.guide(), first);
    // Of these failures not even the 500 may switch the guide off, as a 404 does; a later refresh
    // has to be able to succeed.
    EXPECT_FALSE(rig.noGuide());
    EXPECT_EQ(rig.changed(), c.signal);
  }
}

// A store holding one sign-in, for a session that starts signed in.
class OneSignIn final : public Store {
 public:
  explicit OneSignIn(Credentials c) : c_(std::move(c)) {}
  base::Result<std::optional<Credentials>> Load() override {
    return base::Result<std::optional<Credentials>>(std::optional<Credentials>(c_));
  }
  base::Error Save(const Credentials& c) override {
    c_ = c;
    return {};
  }
  // Keeps the credentials, so a later Load would still return them.
  base::Error Clear() override { return {}; }

 private:
  Credentials c_;
};

// Runs a real session on its own thread and waits until a guide appears without refreshGuide being
// called by the test. The count must be 1, so one live socket leads to one fetch.
TEST(RefreshGuide, EachLiveSocketFetchesTheGuide) {
  ServiceRig rig;
  // Adds a second station, so this session does not share a sign-in with the rig's own client.
  devservice::StationInfo s = rig.svc->addStation(devservice::Account::dealer);
  OneSignIn store(Credentials{s.token, s.id, s.name, s.accountName, s.dealerNumber, rig.svc->url(), false});
  Client client(store, rig.ui, nullptr, Config{rig.svc->url(), "0.6.0", "pc", "m", "", {}},
                ClientDeps{&rig.clock, realHttpTransport(rig.clock), realSocketDialer(rig.clock)});
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  // The context is copied in by name because a structured binding cannot be captured directly in
  // C++17.
  std::thread session([&client, ctx = ctx] { (void)client.Run(ctx); });
  bool fetched = false;
  // Polls in real time, up to 2000 times 5 ms or about 10 seconds, since nothing here moves the
  // manual clock.
  for (int i = 0; i < 2000 && !fetched; ++i) {
    {
      // The inner block frees the lock before the sleep; the session needs that lock to store the
      // guide.
      std::lock_guard lock(ClientTestPeer::view(client).mu);
      fetched = ClientTestPeer::view(client).guide != nullptr;
    }
    if (!fetched) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // EXPECT, not ASSERT: returning here would destroy a thread that has not been joined, and that
  // ends the whole program.
  EXPECT_TRUE(fetched);
  EXPECT_EQ(rig.svc->count("guide"), 1u);
  // Cancel has to come before join, which waits for the session to return.
  cancel();
  session.join();
}

TEST(RefreshGuide, EveryPictureTheBuiltInGuideNamesIsServedAndMatches) {
  ServiceRig rig;
  const Guide& g = BuiltinGuide();
  for (const GuideModel& m : g.Models) {
    auto got = rig.client->Picture(rig.ctx, m);
    ASSERT_TRUE(got.ok()) << m.Model << ": " << got.error().text();
    // Eight bytes is the whole PNG signature. It contains no zero byte, so comparing with a plain
    // literal covers all of it.
    EXPECT_EQ(got->substr(0, 8), "\x89PNG\r\n\x1a\n");
  }
  const auto& walk = g.States.at("debugging_off").PicturesByModel.at("E4610");
  for (std::size_t i = 0; i < walk.size(); ++i) {
    // Steps are counted from 1 and the list from 0, so the tenth picture is stored as "e4610-10".
    auto got = rig.client->GuidePicture(rig.ctx, "E4610", static_cast<int>(i + 1), walk[i]);
    ASSERT_TRUE(got.ok()) << walk[i].URL << ": " << got.error().text();
  }
  EXPECT_TRUE(fs::exists(rig.dir / "cache" / "e4610-10.png"));
  EXPECT_TRUE(fs::exists(rig.dir / "cache" / "cadence.png"));
  // Fetched once each: the second round comes from the cache.
  std::size_t asked = rig.svc->count("picture");
  for (const GuideModel& m : g.Models) ASSERT_TRUE(rig.client->Picture(rig.ctx, m).ok());
  EXPECT_EQ(rig.svc->count("picture"), asked);
}

}  // namespace
}  // namespace station
