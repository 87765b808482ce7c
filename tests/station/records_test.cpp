#include "station/records.hpp"

#include <gtest/gtest.h>

#include "station/credentials.hpp"
#include "station/frame.hpp"

namespace station {
namespace {

TEST(Result, OmitsEmptyFieldsAndNeverSendsTheGuide) {
  Result r;
  r.OK = true;
  r.guide = "asking";
  EXPECT_EQ(r.toJson().dump(), R"({"ok":true})");
  r.Data = Json(nullptr);  // null data is no data
  EXPECT_EQ(r.toJson().dump(), R"({"ok":true})");
  EXPECT_FALSE(Result::fromJson(Json::parse(R"({"ok":true,"data":null})")).Data.has_value());
  Result full{false, true, "busy", Json{{"events", Json::array()}}, "copy", true, "R-1", "other_adb"};
  EXPECT_EQ(full.toJson().dump(),
            R"({"data":{"events":[]},"error":"busy","fault":true,"ok":false,"refused":true,"report_ref":"R-1","step":"copy"})");
  Result back = Result::fromJson(full.toJson());
  EXPECT_EQ(back.Error, "busy");
  EXPECT_TRUE(back.Fault);
  EXPECT_TRUE(back.guide.empty());
}

TEST(JobEvent, LineOnlyHasNoPercentage) {
  EXPECT_EQ(JobEvent::line("hello").Pct, -1);
  EXPECT_EQ(JobEvent::stepChange("copy").Pct, -1);
  EXPECT_FALSE(JobEvent::stepChange("copy").Steps.has_value());
  EXPECT_EQ(JobEvent::percent(40, "app.apk").Pct, 40);
}

TEST(JobOut, ReadsTheServiceRecord) {
  JobOut o = JobOut::fromJson(Json::parse(
      R"({"id":7,"station_id":3,"kind":"install","status":"queued","payload":{"serial":"A"},"result":null,"created_at":"2026-12-15T02:00:00Z","finished_at":null,"run":"local","extra":1})"));
  EXPECT_EQ(o.ID, 7);
  EXPECT_EQ(o.Kind, "install");
  EXPECT_EQ(o.Payload["serial"], "A");
  EXPECT_FALSE(o.FinishedAt.has_value());
  EXPECT_EQ(o.Run, "local");
}

// A number an integer field cannot hold is a wrong value, as in every reader of the service's JSON
// (UBSan reports nlohmann's own conversion of such a number as undefined behaviour).
TEST(ServiceJson, IntegersThatDoNotFitAreWrongValues) {
  for (const char* n : {"1e300", "-1e300", "2.5", "9223372036854775808"}) {
    const std::string num(n);
    EXPECT_THROW(JobOut::fromJson(Json::parse(R"({"id":)" + num + "}")), Json::type_error) << n;
    EXPECT_THROW(JobOut::fromJson(Json::parse(R"({"station_id":)" + num + "}")), Json::type_error) << n;
    auto frame = Frame::decode(R"({"type":"job","job_id":)" + num + "}");
    ASSERT_FALSE(frame.ok()) << n;
    EXPECT_TRUE(frame.error().text().starts_with("the service sent a message with a wrong value")) << n;
    EXPECT_FALSE(Credentials::fromJson(R"({"station_token":"t","station_id":)" + num + "}").ok()) << n;
    EXPECT_FALSE(Credentials::fromJson(R"({"station_token":"t","dealer_number":)" + num + "}").ok()) << n;
  }
  // The WebSocket reader can let a text end inside a UTF-8 sequence (an empty last fragment); the
  // frame reader refuses such a text.
  EXPECT_FALSE(Frame::decode("{\"type\":\"job\",\"reference\":\"\xf1\"}").ok());
  EXPECT_FALSE(Frame::decode("{\"type\":\"job\"}\xf1").ok());

  auto whole = Frame::decode(R"({"type":"job","job_id":42.0})");
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->JobID, 42);
}

}  // namespace
}  // namespace station
