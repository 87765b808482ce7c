// The dealer's questions: which levels are offered, how the answers become a level, the turn, and
// the simple-mode line.
#include "installer/questions.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "base/text.hpp"

namespace installer {
namespace {

// Answers from a queue and records each question.
class Asker : public Progress, public LevelQuestion, public SimplePhoneQuestion, public QuestionTurn {
 public:
  void Status(const std::string&) override {}
  void Detail(const std::string&) override {}
  // The offered flag goes into the log as well, so a test can tell "texts P true" from "texts P
  // false", the form used when no level without texts is on offer.
  Answer Texts(const std::string& label, bool offered) override {
    log.push_back(base::cat("texts ", label, " ", base::boolText(offered)));
    return next();
  }
  Answer Email(const std::string& label) override {
    log.push_back("email " + label);
    return next();
  }
  SimpleAnswer SimplePhone(const std::string&) override {
    log.push_back("simple");
    return {true, true};
  }
  // Logs before it looks at the context, so a refused turn still leaves "begin" in the log.
  // Returning the context's error is what refuses the turn.
  base::Error QuestionsBegin(const base::Ctx& ctx) override {
    log.push_back("begin");
    return ctx->done() ? ctx->err() : base::Error();
  }
  void QuestionsEnd() override { log.push_back("end"); }

  // Takes answers in the order the questions are asked. An empty queue reads as nobody answering,
  // so a test that lists too few answers does not crash.
  Answer next() {
    if (answers.empty()) return Answer::none;
    Answer a = answers.front();
    answers.pop_front();
    return a;
  }
  std::deque<Answer> answers;
  std::vector<std::string> log;
};

// Levels only: no simple-phone question, no turn.
class LevelsOnly : public Progress, public LevelQuestion {
 public:
  void Status(const std::string&) override {}
  void Detail(const std::string&) override {}
  // No to texts and yes to email lead to "email_no_texts", a result that neither answer could give
  // alone.
  Answer Texts(const std::string&, bool) override { return Answer::no; }
  Answer Email(const std::string&) override { return Answer::yes; }
};

// Fills in just the launcher's version code, the levels, the older texts choices and the email
// permission. Everything else in the artifact keeps its default.
Artifact withLauncher(std::int64_t code, std::vector<std::string> levels, std::vector<std::string> texts = {},
                      bool email = true) {
  Artifact a;
  a.ZVT = ZVTPart{.VersionCode = code};
  a.Levels = std::move(levels);
  a.TextsChoices = std::move(texts);
  a.EmailAllowed = email;
  return a;
}

// The comparison with offeredLevels is between whole vectors, so this order counts too.
const std::vector<std::string> kAll{"standard", "no_texts", "email", "email_no_texts"};

// The launcher's version decides first: code 52 gets all four levels, while 51 falls back to
// "standard" alone, and so does an artifact with levels but no launcher part. Without a levels
// list, the texts choices are translated, so {"with", "without"} becomes {"standard", "no_texts"}.
// With neither list the result is empty, which differs from offering "standard".
TEST(OfferedLevels, FollowTheArtifactAndTheLaunchersAge) {
  struct Case {
    const char* what;
    Artifact artifact;
    std::vector<std::string> want;
  } cases[] = {
      {"all four, new launcher", withLauncher(52, kAll), kAll},
      {"all four, old launcher", withLauncher(51, kAll), {"standard"}},
      {"from the texts choices", withLauncher(60, {}, {"with", "without"}), {"standard", "no_texts"}},
      {"texts choices without 'without'", withLauncher(60, {}, {"with"}), {"standard"}},
      {"nothing to offer, new launcher", withLauncher(60, {}), {}},
      {"nothing to offer, no launcher", Artifact{}, {}},
      {"levels but no launcher part", [] {
         Artifact a;
         a.Levels = kAll;
         return a;
       }(), {"standard"}},
  };
  for (const Case& c : cases) EXPECT_EQ(offeredLevels(c.artifact), c.want) << c.what;
}

// Two answers pick one of four levels: no to texts and yes to email give "email_no_texts", yes and
// no give "standard". Silence differs by question: at the texts question it ends the round with an
// empty level, at the email question it counts as no. A cancel at either one is an error. The
// email question is skipped when email is not allowed or the matching email level is not offered.
TEST(ChooseLevel, AnswersBecomeALevel) {
  struct Case {
    const char* what;
    Artifact artifact;
    std::deque<Answer> answers;
    std::string want;  // "cancel": ErrNothingChanged
    // The exact questions in order, which also shows where a round stops early: after a cancelled
    // texts question there must be no "email P".
    std::vector<std::string> asked;
  } cases[] = {
      {"no, yes", withLauncher(60, kAll), {Answer::no, Answer::yes}, "email_no_texts", {"texts P true", "email P"}},
      {"no, no", withLauncher(60, kAll), {Answer::no, Answer::no}, "no_texts", {"texts P true", "email P"}},
      {"yes, yes", withLauncher(60, kAll), {Answer::yes, Answer::yes}, "email", {"texts P true", "email P"}},
      {"yes, no", withLauncher(60, kAll), {Answer::yes, Answer::no}, "standard", {"texts P true", "email P"}},
      {"yes, nobody answers email", withLauncher(60, kAll), {Answer::yes, Answer::none}, "standard", {"texts P true", "email P"}},
      {"yes, cancel", withLauncher(60, kAll), {Answer::yes, Answer::cancelled}, "cancel", {"texts P true", "email P"}},
      {"cancel texts", withLauncher(60, kAll), {Answer::cancelled}, "cancel", {"texts P true"}},
      {"nobody answers texts", withLauncher(60, kAll), {Answer::none}, "", {"texts P true"}},
      {"an answer out of range counts as yes", withLauncher(60, kAll), {static_cast<Answer>(7), Answer::no}, "standard",
       {"texts P true", "email P"}},
      {"old launcher: no texts not offered, no email", withLauncher(51, kAll), {Answer::no}, "standard", {"texts P false"}},
      {"email not allowed", withLauncher(60, kAll, {}, false), {Answer::no}, "no_texts", {"texts P true"}},
      {"email level not offered", withLauncher(60, {"standard", "no_texts", "email"}), {Answer::no}, "no_texts",
       {"texts P true"}},
      {"nothing offered: nothing asked", withLauncher(60, {}), {Answer::no}, "", {}},
  };
  for (Case& c : cases) {
    Asker asker;
    asker.answers = c.answers;
    auto got = chooseLevel(asker, c.artifact, "P");
    if (c.want == "cancel") {
      EXPECT_TRUE(got.error().is(ErrNothingChanged)) << c.what;
      // The error's text is fixed here as well as its kind.
      EXPECT_EQ(got.error().text(), "Nothing was changed on the phone.");
    } else {
      // Value and error text share one string, so an unexpected failure shows up as its message
      // against the wanted level.
      EXPECT_EQ(got.ok() ? *got : got.error().text(), c.want) << c.what;
    }
    EXPECT_EQ(asker.log, c.asked) << c.what;
  }
}

// The order to keep is turn, level questions, simple-phone question, end of turn. "end" must come
// last, after the simple-phone answer, or another job's questions could come in between.
TEST(AskQuestions, HoldTheTurnAroundTheWholeRound) {
  base::Ctx ctx = base::Context::background();
  Asker asker;
  asker.answers = {Answer::yes, Answer::yes};
  auto got = askQuestions(ctx, asker, withLauncher(60, kAll), "P");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->level, "email");
  EXPECT_TRUE(got->simple && got->simpleAnswered);
  EXPECT_EQ(asker.log, (std::vector<std::string>{"begin", "texts P true", "email P", "simple", "end"}));

  // A cancelled question still gives the turn back, and asks no more.
  Asker cancelled;
  cancelled.answers = {Answer::cancelled};
  EXPECT_TRUE(askQuestions(ctx, cancelled, withLauncher(60, kAll), "P").error().is(ErrNothingChanged));
  // "simple" is missing because the cancel ends the round, while "end" is still there.
  EXPECT_EQ(cancelled.log, (std::vector<std::string>{"begin", "texts P true", "end"}));

  // A job whose context ended never gets the turn and asks nothing.
  auto [ended, cancel] = base::Context::withCancel(ctx);
  // Cancelled before the call, so the context has already ended when the turn is asked for.
  cancel();
  Asker late;
  EXPECT_TRUE(askQuestions(ended, late, withLauncher(60, kAll), "P").error().is(base::errCanceled));
  // There is no "end" here: a turn that was refused is not given back.
  EXPECT_EQ(late.log, std::vector<std::string>{"begin"});

  // Without level questions only the simple-phone question is asked.
  struct SimpleOnly : Progress, SimplePhoneQuestion {
    void Status(const std::string&) override {}
    void Detail(const std::string&) override {}
    // The first value is the choice and the second says that somebody answered, so this is an
    // explicit no and not silence.
    SimpleAnswer SimplePhone(const std::string&) override { return {false, true}; }
  } simpleOnly;
  auto simple = askQuestions(ctx, simpleOnly, withLauncher(60, kAll), "P");
  ASSERT_TRUE(simple.ok());
  // The artifact offers all four levels, but with nobody to ask, the level stays empty instead of
  // falling back to "standard".
  EXPECT_EQ(simple->level, "");
  EXPECT_TRUE(simple->simpleAnswered);
  EXPECT_FALSE(simple->simple);

  // Without a simple-phone question both flags stay false.
  LevelsOnly levels;
  auto only = askQuestions(ctx, levels, withLauncher(60, kAll), "P");
  ASSERT_TRUE(only.ok());
  // The missing turn interface does not stop the level questions from being asked.
  EXPECT_EQ(only->level, "email_no_texts");
  EXPECT_FALSE(only->simpleAnswered);
}

}  // namespace
}  // namespace installer
