/*
 * Checks how an error answer's status and body become an error that callers can tell apart.
 * Refusals become an APIError with status, code and a text to show, while the code
 * "request_altered" becomes ErrAltered instead. A body that cannot be used falls back to a text
 * made from the status.
 */
#include "installer/service_error.hpp"

#include <gtest/gtest.h>

namespace installer {
namespace {

TEST(ServiceError, DecodesTheServiceErrorForms) {
  struct Case {
    int status;
    std::string body;
    std::string code;
    std::string text;
  };
  // A detail with a code but no message keeps the code and takes the fallback text. A code of the
  // wrong type discards the whole detail, so the message "x" is not shown either.
  const Case cases[] = {
      {404, R"({"detail": "Phone unknown"})", "", "Phone unknown"},
      {403, R"({"detail": {"code": "lane_not_entitled", "message": "Not for this dealer."}})", "lane_not_entitled",
       "Not for this dealer."},
      {409, R"({"detail": {"code": "phone_sealed_release_first"}})", "phone_sealed_release_first",
       "the server refused (409)"},
      {502, "<html>Bad gateway</html>", "", "the server refused (502)"},
      {500, "", "", "the server refused (500)"},
      {400, R"({"detail": 42})", "", "the server refused (400)"},
      {400, R"({"detail": {"code": 7, "message": "x"}})", "", "the server refused (400)"},
      {400, R"({"error": "something"})", "", "the server refused (400)"},
  };
  for (const Case& c : cases) {
    base::Error err = decodeError(c.status, c.body);
    const APIError* api = asAPIError(err);
    // Fatal, because the pointer is used right below.
    ASSERT_NE(api, nullptr) << c.body;
    EXPECT_EQ(api->Status, c.status) << c.body;
    EXPECT_EQ(api->Code, c.code) << c.body;
    EXPECT_EQ(err.text(), c.text) << c.body;
    EXPECT_FALSE(err.is(ErrAltered)) << c.body;
  }
}

TEST(ServiceError, RequestAlteredIsTheTamperSignalNotARefusal) {
  base::Error err = decodeError(401, R"({"detail": {"code": "request_altered", "message": "changed"}})");
  EXPECT_TRUE(err.is(ErrAltered));
  EXPECT_EQ(asAPIError(err), nullptr);
  // The service's own message, "changed", is replaced by this fixed text.
  EXPECT_EQ(err.text(), "something on this computer or network changed what Tamsel Vaze sent");
}

}  // namespace
}  // namespace installer
