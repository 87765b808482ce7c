/*
 * Feeds statuses and reply bodies to decodeError and compares the APIError field by field, then
 * wraps one in a base::Error and looks it up again with asAPIError.
 */
#include "station/api_error.hpp"

#include <gtest/gtest.h>

namespace station {
namespace {

TEST(DecodeError, EveryBodyShape) {
  struct Case {
    int status;
    const char* body;
    const char* code;
    // A non-empty error string wins over detail, and where neither gives a message the status
    // fills in, as in "refused (500)". A code of the wrong type, such as 5, makes the message
    // beside it unused too.
    const char* message;
  } cases[] = {
      {500, "<html>Bad Gateway</html>", "", "Tamsel Vaze refused (500)"},
      {400, "", "", "Tamsel Vaze refused (400)"},
      {400, R"({"error":"authorization_pending"})", "", "authorization_pending"},
      {400, R"({"error":"","detail":"x"})", "", "x"},
      {400, R"({"error":"slow_down","detail":"x"})", "", "slow_down"},
      {409, R"({"detail":{"code":"busy"}})", "busy", "Tamsel Vaze refused (409)"},
      {409, R"({"detail":{"code":"busy","message":"The phone is busy."}})", "busy", "The phone is busy."},
      {409, R"({"detail":{"code":"","message":""}})", "", "Tamsel Vaze refused (409)"},
      {409, R"({"detail":{"code":5,"message":"x"}})", "", "Tamsel Vaze refused (409)"},
      {422, R"({"detail":[{"loc":["body"],"msg":"field required"}]})", "", "Tamsel Vaze refused (422)"},
      {401, R"({"error":7,"detail":null})", "", "Tamsel Vaze refused (401)"},
      {404, R"(["error"])", "", "Tamsel Vaze refused (404)"},
  };
  for (const Case& c : cases) {
    APIError e = decodeError(c.status, c.body);
    EXPECT_EQ(e.Status, c.status) << c.body;
    EXPECT_EQ(e.Code, c.code) << c.body;
    EXPECT_EQ(e.Message, c.message) << c.body;
  }
}

TEST(APIError, TravelsInsideAnError) {
  // Wrapping adds "pairing: " to the text but must keep the typed error reachable, so a caller can
  // still read the status 429.
  base::Error err = base::Error::wrap("pairing", decodeError(429, R"({"error":"slow_down"})").toError());
  const APIError* e = asAPIError(err);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Status, 429);
  EXPECT_EQ(err.text(), "pairing: slow_down");
  EXPECT_EQ(asAPIError(base::Error("plain")), nullptr);
}

}  // namespace
}  // namespace station
