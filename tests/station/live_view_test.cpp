// Readings in the client's live view: the trail, the cable watch and its timer, look-again, and
// the model of a followed job, on a manual clock.
#include "station/screen/live_view.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

#include "base/text.hpp"
#include "station/client.hpp"
#include "station/jobs.hpp"
#include "support/client_peer.hpp"
#include "support/client_rig.hpp"
#include "support/readings.hpp"

namespace station {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

// The client with a job runner whose adb only records what it is asked to run.
struct Rig : ClientRig {
  std::vector<std::vector<std::string>> adbRuns;

  Rig()
      : ClientRig("live-view", [this](JobsDeps& deps) {
          deps.runADB = [this](const base::Ctx&, base::Duration, const std::vector<std::string>& args) {
            adbRuns.push_back(args);
            return ADBRun{"", "", 0, {}};
          };
        }) {}
  ~Rig() { client.reset(); }  // before the adb record goes

  // Whether the change signal was raised since the last look.
  bool changed() { return ClientTestPeer::view(*client).changes().take(); }
  std::vector<std::string> trail() {
    std::lock_guard lock(ClientTestPeer::view(*client).mu);
    return ClientTestPeer::view(*client).trailLocked();
  }
};

TEST(SetReadings, KeepsTheReadingNotesItAndSignals) {
  Rig rig;
  Readings r = seen({kyoceraDebugOn}, {adbDevice("R58", "E4610")});
  r.OtherADB = true;
  ClientTestPeer::setReadings(*rig.client, r);
  EXPECT_TRUE(rig.changed());
  EXPECT_EQ(ClientTestPeer::currentReadings(*rig.client), r);
  auto trail = rig.trail();
  ASSERT_EQ(trail.size(), 1u);
  EXPECT_TRUE(base::endsWith(trail[0], " seen usb[0482:0a9b(usbccgp)] adb[R58 device] other=true")) << trail[0];
  EXPECT_EQ(trail[0].size(), std::string("00:00:00.000 ").size() + describeReadings(r).size());
}

TEST(SetReadings, UnlistedShowsAtFifteenSecondsWithoutANewReading) {
  Rig rig;
  ClientTestPeer::setReadings(*rig.client, seen({kyoceraDebugOn}));
  ASSERT_TRUE(rig.changed());
  EXPECT_EQ(rig.clock.pending(), 1u) << "the cable timer";
  rig.clock.advance(14900ms);
  EXPECT_FALSE(ClientTestPeer::currentReadings(*rig.client).Unlisted);
  rig.clock.advance(149ms);
  EXPECT_TRUE(ClientTestPeer::currentReadings(*rig.client).Unlisted) << "past the 15 s mark";
  EXPECT_FALSE(rig.changed()) << "the timer waits 50 ms past the mark";
  rig.clock.advance(1ms);
  EXPECT_TRUE(rig.changed());
  EXPECT_FALSE(ClientTestPeer::currentReadings(*rig.client).CableTrouble);
  EXPECT_EQ(rig.clock.pending(), 0u);

  // adb listing the phone ends it, and disarms nothing that is not armed.
  ClientTestPeer::setReadings(*rig.client, seen({kyoceraDebugOn}, {adbDevice("R58")}));
  EXPECT_FALSE(ClientTestPeer::currentReadings(*rig.client).Unlisted);
  EXPECT_EQ(rig.clock.pending(), 0u);
}

TEST(LookAgain, CountsFifteenSecondsFromTheRestartThenCableTroubleFollows) {
  Rig rig;
  ClientTestPeer::setReadings(*rig.client, seen({kyoceraDebugOn}));
  rig.clock.advance(10s);
  (void)rig.changed();
  ASSERT_TRUE(rig.client->LookAgain(base::Context::background()).ok());
  EXPECT_TRUE(rig.changed());
  EXPECT_EQ(rig.adbRuns, (std::vector<std::vector<std::string>>{{"kill-server"}, {"start-server"}}));
  EXPECT_EQ(rig.clock.pending(), 1u) << "the cable timer, re-armed for the restart";

  rig.clock.advance(14900ms);  // 24.9 s
  Readings before = ClientTestPeer::currentReadings(*rig.client);
  EXPECT_FALSE(before.Unlisted);
  EXPECT_FALSE(before.CableTrouble);
  EXPECT_FALSE(rig.changed()) << "nothing at the first reading's 15 s mark";
  rig.clock.advance(150ms);  // 25.05 s
  EXPECT_TRUE(rig.changed());
  Readings after = ClientTestPeer::currentReadings(*rig.client);
  EXPECT_TRUE(after.Unlisted);
  EXPECT_TRUE(after.CableTrouble);
}

TEST(LookAgain, WithoutAJobRunnerSucceedsAndRecordsNothing) {
  ClientRig rig("live-view-bare");
  EXPECT_TRUE(rig.client->LookAgain(base::Context::background()).ok());
  EXPECT_TRUE(rig.client->Watch(base::Context::background()).ok()) << "no job runner: nothing to watch";
  EXPECT_EQ(rig.clock.pending(), 0u);
}

TEST(SetReadings, DropsCountOutsideAnInstallOnly) {
  for (bool installing : {false, true}) {
    SCOPED_TRACE(installing ? "during an install" : "no install");
    Rig rig;
    if (installing) ClientTestPeer::jobStarted(*rig.client, Frame{"job", 7, "install", false, Json{{"serial", "R58"}}});
    for (int i = 0; i < 3; ++i) {
      ClientTestPeer::setReadings(*rig.client, seen({kyoceraDebugOff}));
      rig.clock.advance(10s);
      ClientTestPeer::setReadings(*rig.client, seen({}));
      rig.clock.advance(10s);
    }
    // Drops at 10, 30 and 50 s; now is 60 s.
    EXPECT_EQ(ClientTestPeer::currentReadings(*rig.client).CableTrouble, !installing);
    (void)rig.changed();
    rig.clock.advance(9950ms);
    EXPECT_FALSE(rig.changed());
    rig.clock.advance(100ms);  // the first drop is a minute old at 70 s
    EXPECT_EQ(rig.changed(), !installing) << "the timer marks the drop expiring";
    EXPECT_FALSE(ClientTestPeer::currentReadings(*rig.client).CableTrouble);
  }
}

TEST(JobStarted, TakesTheModelAdbReportsForTheSerial) {
  Rig rig;
  ClientTestPeer::setReadings(*rig.client, seen({kyoceraDebugOn}, {adbDevice("R58", " E4610\t"), adbDevice("Q11", "")}));
  ClientTestPeer::jobStarted(*rig.client, Frame{"job", 7, "install", false, Json{{"serial", "R58"}}});
  {
    std::lock_guard lock(ClientTestPeer::view(*rig.client).mu);
    EXPECT_EQ(ClientTestPeer::view(*rig.client).job.Model, "E4610");
  }
  ClientTestPeer::jobStarted(*rig.client, Frame{"job", 8, "install", false, Json{{"serial", "NOPE"}}});
  std::lock_guard lock(ClientTestPeer::view(*rig.client).mu);
  EXPECT_EQ(ClientTestPeer::view(*rig.client).job.Model, "");
}

// --- The sealed-phone questions ---

USBID withSerial(USBID id, std::string serial) {
  // Takes the id by value, so shared constants such as kyoceraDebugOff stay as they are.
  id.serial = std::move(serial);
  return id;
}

TEST(SerialsToAsk, OnlyPlainSerialsOfPhonesThatCanSayWhoTheyAre) {
  Readings r = seen({withSerial(kyoceraDebugOff, "ABC123"), withSerial(kyoceraUpdate, "UPD123"),
                     withSerial(lgDebugOn, "ABC-123")},
                    {adbDevice("Q1W2E3"), adbDevice("AB1"), adbDevice("X9Y8Z7W6"), adbDevice(std::string(33, 'a'))});
  r.ADB[2].State = "unauthorized";
  r.ADB.push_back(adbDevice("ABC123"));
  r.ADB.push_back(adbDevice(std::string(32, 'b')));
  EXPECT_EQ(serialsToAsk(r), (std::vector<std::string>{"ABC123", "Q1W2E3", "ABC123", std::string(32, 'b')}));
}

TEST(AskSource, UsbModeThenAdb) {
  struct Row {
    const char* name;
    Readings r;
    askVia want;
  } rows[] = {
      {"debugging off", seen({withSerial(kyoceraDebugOff, "ABC123")}), {"nodebug", "0482:0A9A"}},
      {"debugging on, LG", seen({withSerial(lgDebugOn, "ABC123")}), {"debug", "1004:6349"}},
      {"update mode passes", seen({withSerial(kyoceraUpdate, "ABC123")}), {"", ""}},
      {"adb too", seen({withSerial(kyoceraDebugOn, "ABC123")}, {adbDevice("ABC123")}), {"adb", "0482:0A9B"}},
      {"adb only", seen({}, {adbDevice("ABC123")}), {"adb", ""}},
      {"another serial", seen({withSerial(kyoceraDebugOff, "XYZ999")}), {"", ""}},
  };
  for (const Row& row : rows) EXPECT_EQ(askSource("ABC123", row.r), row.want) << row.name;
}

// Keys come out in alphabetical order and those with empty values are left out, which lets the
// later tests compare whole URLs. Form encoding turns the space into a plus sign, "&" into %26 and
// ":" into %3A.
TEST(PhoneStatusQuery, KeysInOrderEncodedAsAForm) {
  EXPECT_EQ(phoneStatusQuery("ABC123", "", {}), "serial=ABC123");
  EXPECT_EQ(phoneStatusQuery("ABC123", "Dura XV&1", {"adb", "0482:0A9B"}),
            "model=Dura+XV%261&serial=ABC123&usb=0482%3A0A9B&via=adb");
}

// A payload of the wrong shape gives an empty string instead of an error: a number under the key,
// an array, or null.
TEST(PayloadSerial, TheSerialKeyOrNothing) {
  EXPECT_EQ(payloadSerial(Json{{"serial", "R58"}, {"x", 1}}), "R58");
  EXPECT_EQ(payloadSerial(Json{{"serial", 5}}), "");
  EXPECT_EQ(payloadSerial(Json::array({"serial"})), "");
  EXPECT_EQ(payloadSerial(Json()), "");
}

// A sealed answer holds for 60 s and an open one for 15 s. An answer without "sealed" still
// parses, as does a null model, but a "sealed" that is not a boolean or a body that is not an
// object is refused.
TEST(PhoneStatus, ReadsTheAnswer) {
  auto p = phoneStatus::fromJson(Json{{"sealed", true}, {"model", "E4610"}});
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p->answer({}).sealed);
  EXPECT_EQ(p->answer({}).model, "E4610");
  EXPECT_EQ(p->answer({}).ttl(), 60s);
  auto open = phoneStatus::fromJson(Json{{"sealed", false}, {"model", "E4610"}});
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(open->answer({}).model, "") << "a model is kept only for a sealed phone";
  EXPECT_EQ(open->answer({}).ttl(), 15s);
  EXPECT_TRUE(phoneStatus::fromJson(Json{{"model", nullptr}}).ok());
  EXPECT_FALSE(phoneStatus::fromJson(Json{{"sealed", "yes"}}).ok());
  EXPECT_FALSE(phoneStatus::fromJson(Json::array()).ok());
}

// A phone-status service: answers from `sealed` (serial → model), or the scripted status.
struct StatusRig : Rig {
  // Guards the phones, the status and the hold flag, because the handler can run on another thread
  // while the test changes them.
  std::mutex mu;
  std::map<std::string, std::string> sealedPhones;
  int status = 200;
  std::condition_variable cv;
  // While true, questions stop inside the handler, which keeps them in flight until release().
  bool hold = false;

  StatusRig() {
    http->setHandler([this](const SeenRequest& req) -> base::Result<HttpAnswer> {
      std::unique_lock lock(mu);
      // The wait comes before the status and the phones are read, so a held question is answered
      // with what they say at its release.
      cv.wait(lock, [this] { return !hold; });
      if (status != 200) return HttpAnswer{status, R"({"detail":"no"})"};
      // Seven is the length of "serial=". From "model=E4610&serial=ABC123&usb=..." the first cut
      // leaves "ABC123&usb=..." and the next "ABC123". With no "&" after the serial, the second
      // cut keeps the whole rest.
      std::string serial = req.url.substr(req.url.find("serial=") + 7);
      serial = serial.substr(0, serial.find('&'));
      auto it = sealedPhones.find(serial);
      Json body = it == sealedPhones.end() ? Json{{"sealed", false}, {"model", nullptr}}
                                           : Json{{"sealed", true}, {"model", it->second}};
      return HttpAnswer{200, body.dump()};
    });
  }
  // This struct's members are destroyed before the base destructor runs, so waiting for Rig to
  // drop the client would be too late. Held handlers are let go first so that they can finish.
  ~StatusRig() {
    release();
    client.reset();  // before the handler's lock and flags go
  }
  // Waits for the background questions to end before it reads the request list, so the counts are
  // settled. Call release() first if questions are held, or the wait has no end.
  std::vector<std::string> asked() {
    client->waitForJobs();
    std::vector<std::string> urls;
    for (const SeenRequest& r : http->requests()) urls.push_back(r.url);
    return urls;
  }
  // The flag changes under the lock that the handler's wait uses, so the wake-up cannot slip
  // between its check and its sleep.
  void release() {
    {
      std::lock_guard lock(mu);
      hold = false;
    }
    cv.notify_all();
  }
};

const std::string statusURL = "http://svc.test/api/v1/tamsel-station/phone-status?";

TEST(SealedQuestions, AskedOnceThenAgainWhenTheAnswerExpires) {
  StatusRig rig;
  rig.sealedPhones["ABC123"] = "E4610";
  const Readings plugged = seen({withSerial(kyoceraDebugOff, "ABC123")});
  ClientTestPeer::setReadings(*rig.client, plugged);
  EXPECT_EQ(rig.asked(), (std::vector<std::string>{statusURL + "serial=ABC123&usb=0482%3A0A9A&via=nodebug"}));
  {
    std::lock_guard lock(ClientTestPeer::view(*rig.client).mu);
    EXPECT_TRUE(ClientTestPeer::view(*rig.client).sealedAnswers.at("ABC123").sealed);
  }
  EXPECT_TRUE(rig.changed());

  ClientTestPeer::setReadings(*rig.client, plugged);
  rig.clock.advance(59s);
  EXPECT_EQ(rig.asked().size(), 1u) << "a sealed answer counts for 60 s";
  rig.clock.advance(1s);
  EXPECT_EQ(rig.asked().size(), 2u) << "the recheck asks again while the phone is there";

  rig.sealedPhones.clear();
  ClientTestPeer::setReadings(*rig.client, seen({}));
  rig.clock.advance(60s);
  EXPECT_EQ(rig.asked().size(), 2u) << "a phone that is gone is not asked about";
}

TEST(SealedQuestions, AdbNamesTheModelAndTheRoad) {
  StatusRig rig;
  Readings r = seen({withSerial(kyoceraDebugOn, "ABC123")}, {adbDevice("ABC123", " E4610 ")});
  ClientTestPeer::setReadings(*rig.client, r);
  EXPECT_EQ(rig.asked(),
            (std::vector<std::string>{statusURL + "model=E4610&serial=ABC123&usb=0482%3A0A9B&via=adb"}))
      << "the USB serial and the adb serial are asked about once";
}

TEST(SealedQuestions, OneQuestionInFlightPerSerial) {
  StatusRig rig;
  rig.hold = true;
  const Readings plugged = seen({withSerial(kyoceraDebugOff, "ABC123")});
  ClientTestPeer::setReadings(*rig.client, plugged);
  ASSERT_TRUE(rig.http->waitCount("phone-status?serial=ABC123&usb=0482%3A0A9A&via=nodebug", 1));
  ClientTestPeer::setReadings(*rig.client, plugged);
  ClientTestPeer::setReadings(*rig.client, plugged);
  rig.release();
  EXPECT_EQ(rig.asked().size(), 1u);
}

TEST(SealedQuestions, FailuresCountAsOpenAndAreAskedAgainAfterFifteenSeconds) {
  StatusRig rig;
  rig.status = 503;
  const Readings plugged = seen({withSerial(kyoceraDebugOff, "ABC123")});
  ClientTestPeer::setReadings(*rig.client, plugged);
  ASSERT_EQ(rig.asked().size(), 1u);
  {
    std::lock_guard lock(ClientTestPeer::view(*rig.client).mu);
    EXPECT_FALSE(ClientTestPeer::view(*rig.client).sealedAnswers.at("ABC123").sealed);
  }
  rig.clock.advance(14s);
  EXPECT_EQ(rig.asked().size(), 1u);
  {
    std::lock_guard lock(rig.mu);
    rig.status = 200;
    rig.sealedPhones["ABC123"] = "";
  }
  rig.clock.advance(1s);
  ASSERT_EQ(rig.asked().size(), 2u);

  // A failure after a sealed answer keeps it, and asks again once it runs out.
  {
    std::lock_guard lock(rig.mu);
    rig.status = 500;
  }
  rig.clock.advance(60s);
  ASSERT_EQ(rig.asked().size(), 3u);
  {
    std::lock_guard lock(ClientTestPeer::view(*rig.client).mu);
    EXPECT_TRUE(ClientTestPeer::view(*rig.client).sealedAnswers.at("ABC123").sealed);
  }
  rig.clock.advance(15s);
  EXPECT_EQ(rig.asked().size(), 4u);
}

TEST(SealedQuestions, A404EndsThemForGoodAndKeepsEarlierAnswers) {
  StatusRig rig;
  rig.sealedPhones["ABC123"] = "E4610";
  ClientTestPeer::setReadings(*rig.client, seen({withSerial(kyoceraDebugOff, "ABC123")}));
  ASSERT_EQ(rig.asked().size(), 1u);
  {
    std::lock_guard lock(rig.mu);
    rig.status = 404;
  }
  ClientTestPeer::setReadings(*rig.client, seen({withSerial(kyoceraDebugOff, "XYZ789")}));
  ASSERT_EQ(rig.asked().size(), 2u);
  rig.clock.advance(10min);
  ClientTestPeer::setReadings(*rig.client, seen({withSerial(kyoceraDebugOff, "QQQ111")}));
  ClientTestPeer::setReadings(*rig.client, seen({withSerial(kyoceraDebugOff, "ABC123")}));
  EXPECT_EQ(rig.asked().size(), 2u);
  std::lock_guard lock(ClientTestPeer::view(*rig.client).mu);
  EXPECT_TRUE(ClientTestPeer::view(*rig.client).noPhoneStatus);
  EXPECT_TRUE(ClientTestPeer::view(*rig.client).sealedAnswers.at("ABC123").sealed);
}

TEST(SealedQuestions, OddSerialsAreNeverSent) {
  StatusRig rig;
  for (const char* serial : {"AB1", "ABC-123", "ABC 123", "ABC123\xC3\xA9", ""}) {
    ClientTestPeer::setReadings(*rig.client, seen({withSerial(kyoceraDebugOff, serial)}, {adbDevice(serial)}));
  }
  EXPECT_TRUE(rig.asked().empty());
}

// --- The trail and the change signal ---

TEST(Trail, KeepsTheFiftyNewestWithTheirUTCTime) {
  Rig rig;
  std::lock_guard lock(ClientTestPeer::view(*rig.client).mu);
  for (int i = 1; i <= 51; ++i) {
    ClientTestPeer::view(*rig.client).addTrailLocked(base::cat("event ", i));
    rig.clock.advance(1001ms);
  }
  auto trail = ClientTestPeer::view(*rig.client).trailLocked();
  ASSERT_EQ(trail.size(), 50u);
  EXPECT_TRUE(base::endsWith(trail.front(), " event 2"));
  EXPECT_TRUE(base::endsWith(trail.back(), " event 51"));
  // The time of day in UTC without gmtime_r, which Windows lacks.
  const auto at = std::chrono::floor<std::chrono::milliseconds>(rig.clock.wallNow() - 1001ms);
  const std::chrono::hh_mm_ss utc(at - std::chrono::floor<std::chrono::days>(at));
  char want[32];
  std::snprintf(want, sizeof want, "%02d:%02d:%02d.%03lld event 51", static_cast<int>(utc.hours().count()),
                static_cast<int>(utc.minutes().count()), static_cast<int>(utc.seconds().count()),
                static_cast<long long>(utc.subseconds().count()));
  EXPECT_EQ(trail.back(), want);
}

TEST(Changes, ABurstCostsOneSignal) {
  Rig rig;
  for (int i = 0; i < 5; ++i) ClientTestPeer::setReadings(*rig.client, seen({kyoceraDebugOff}));
  EXPECT_TRUE(rig.client->Changes().take());
  EXPECT_FALSE(rig.client->Changes().take());
}

}  // namespace
}  // namespace station
