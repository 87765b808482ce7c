#include "station/driver_job.hpp"

#include <gtest/gtest.h>

#include <map>

#include "station/jobs.hpp"

namespace station {
namespace {

// Answers each identity's binding from a table keyed by its text form; unknown ones fail to run.
class BindingPlatform final : public Platform {
 public:
  std::map<std::string, BindResult> answers;
  std::vector<std::string> asked;
  base::Result<BindResult> BindDriver(const Identity& id) override {
    asked.push_back(id.String());
    auto it = answers.find(id.String());
    if (it == answers.end()) return base::Error("the driver step did not finish within 5m0s");
    return it->second;
  }
  base::Result<std::unique_ptr<Pipe>> OpenPipe(const Identity&) override { return base::Error("no pipes here"); }
  base::Result<std::vector<IdentityState>> Presence(const std::vector<Identity>& ids) override {
    std::vector<IdentityState> out;
    for (const Identity& id : ids) {
      IdentityState st;
      static_cast<Identity&>(st) = id;
      st.Present = present;
      out.push_back(st);
    }
    return out;
  }
  bool present = false;
};

const Json kTwo = Json::parse(R"({"identities":[
  {"vid":1154,"pid":2724,"mi":-1,"name":"Kyocera logo mode","purpose":"logo"},
  {"vid":1154,"pid":2719,"mi":0,"name":"Kyocera update mode"}]})");
const BindResult kBound{"0482:0aa4", true, false, "WinUSB", "Kyocera logo mode is set up on this computer."};
const BindResult kDeclined{"0482:0a9f:00", false, false, "", "The Windows prompt was declined — nothing was changed."};

TEST(DriverJob, OneBoundOneDeclined) {
  base::ManualClock clock;
  BindingPlatform platform;
  platform.answers = {{"0482:0aa4", kBound}, {"0482:0a9f:00", kDeclined}};
  platform.present = true;  // declining is the dealer's choice, never a fault
  Jobs jobs(nullptr, &platform, clock);
  Result r = jobs.driver(kTwo);
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Error, kDeclined.Message);
  EXPECT_EQ(r.guide, "setup_declined");
  EXPECT_FALSE(r.Fault);
  EXPECT_EQ(platform.asked, (std::vector<std::string>{"0482:0aa4", "0482:0a9f:00"}));
  EXPECT_EQ(r.Data, (Json{{"results", {bindResultJson(kBound), bindResultJson(kDeclined)}}}));
  EXPECT_EQ(bindResultJson(kBound).dump(),
            R"({"already":false,"driver":"WinUSB","identity":"0482:0aa4","message":"Kyocera logo mode is set up on this computer.","ok":true})");
}

TEST(DriverJob, FailuresJoinAndAPresentPhoneMakesThemAFault) {
  base::ManualClock clock;
  for (bool present : {false, true}) {
    SCOPED_TRACE(present);
    BindingPlatform platform;  // knows no identity: each step fails to run at all
    platform.present = present;
    Jobs jobs(nullptr, &platform, clock);
    Result r = jobs.driver(kTwo);
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.Error, "the driver step did not finish within 5m0s the driver step did not finish within 5m0s");
    EXPECT_EQ(r.Fault, present);
    EXPECT_EQ(r.guide, "");
    ASSERT_EQ((*r.Data)["results"].size(), 2u);
    EXPECT_EQ((*r.Data)["results"][1]["identity"], "0482:0a9f:00");
  }
  BindingPlatform platform;
  platform.answers = {{"0482:0aa4", kBound}, {"0482:0a9f:00", kBound}};
  Jobs jobs(nullptr, &platform, clock);
  EXPECT_TRUE(jobs.driver(kTwo).OK);
  for (const char* payload : {"{}", "[]", R"({"identities":[]})", R"({"identities":[{"vid":"x"}]})", "null"}) {
    Result r = jobs.driver(Json::parse(payload));
    EXPECT_FALSE(r.OK) << payload;
    EXPECT_EQ(r.Error, "the server sent no USB identities to set up") << payload;
  }
}

TEST(DriverJob, DeclinedMeansTheDealerSaidNo) {
  EXPECT_TRUE(bindDeclined("The Windows prompt was declined — nothing was changed."));
  EXPECT_TRUE(bindDeclined("Windows did not give the driver step admin rights."));
  EXPECT_TRUE(bindDeclined("The driver install was cancelled."));
  EXPECT_FALSE(bindDeclined("Windows refused the driver: libwdi error -12"));
}

}  // namespace
}  // namespace station
