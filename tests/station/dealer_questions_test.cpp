#include "station/dealer_questions.hpp"

#include <gtest/gtest.h>

namespace station {
namespace {

constexpr Question kAll[] = {Question::simplePhone, Question::texts, Question::textsOnly, Question::email};

TEST(DealerQuestions, EveryQuestionIsComplete) {
  for (Question q : kAll) {
    const DealerQuestion& d = dealerQuestion(q);
    SCOPED_TRACE(std::string(questionName(q)));
    EXPECT_FALSE(questionName(q).empty());
    EXPECT_FALSE(d.body.empty());
    EXPECT_GT(d.limit, base::Duration::zero());
    // Every title asks: it ends with its question mark, which no log name carries.
    EXPECT_TRUE(d.title.empty() || d.title.ends_with('?'));
    EXPECT_FALSE(questionName(q).ends_with('?'));
  }
}

// The step log names a question by the title the dealer read, so a log line can be matched with
// the box the dealer answered; a notice, by the question it stands in for.
TEST(DealerQuestions, TheStepLogNamesAQuestionByItsTitle) {
  for (Question q : {Question::simplePhone, Question::texts, Question::email}) {
    EXPECT_EQ(std::string(questionName(q)) + "?", dealerQuestion(q).title);
  }
  EXPECT_TRUE(dealerQuestion(Question::textsOnly).title.empty());
  EXPECT_EQ(questionName(Question::textsOnly), questionName(Question::texts));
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
