#include "station/dealer_questions.hpp"

#include <gtest/gtest.h>

namespace station {
namespace {

constexpr Question kAll[] = {Question::simplePhone, Question::texts, Question::textsOnly, Question::email};

TEST(DealerQuestions, EveryQuestionIsComplete) {
  for (Question q : kAll) {
    const DealerQuestion& d = dealerQuestion(q);
    SCOPED_TRACE(std::string(d.log));
    EXPECT_FALSE(d.log.empty());
    EXPECT_FALSE(d.body.empty());
    EXPECT_GT(d.limit, base::Duration::zero());
    // A question's log name is its title as the dealer read it, so a log line can be matched with
    // the box the dealer answered.
    if (!d.title.empty()) {
      EXPECT_EQ(std::string(d.log) + "?", d.title);
    }
  }
}

TEST(DealerQuestions, TheBoxNamesThePhoneBetweenTitleAndBody) {
  EXPECT_EQ(questionText(Question::simplePhone, "Kyocera DuraXV"),
            "Simple phone?\n\nKyocera DuraXV\n\nYes: the phone opens straight to its dialer and every key works like a "
            "plain phone's.\nNo: the full Tamsel Vaze phone.\n\nYou can change this later on My phones.");
  EXPECT_EQ(questionText(Question::textsOnly, "LG Classic"),
            "LG Classic\n\nThis phone is tamselized with texts. Without texts is not available on this phone yet.");
  // A label is shown as it is, whatever it holds.
  EXPECT_EQ(questionText(Question::email, "{phone}").substr(0, 31), "Email on this phone?\n\n{phone}\n\n");
}

}  // namespace
}  // namespace station
