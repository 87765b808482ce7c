// The "install" job on a scripted phone against the development service: the sign-in, the
// classification of every way the flow ends into the job's Result and the report, the step log's
// lines and events, and two installs sharing the dealer's attention one question round at a time.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "base/text.hpp"
#include "installer/service_error.hpp"
#include "station/jobs.hpp"
#include "station/step_log.hpp"
#include "station/job_rig.hpp"

namespace station {
namespace {

using namespace std::chrono_literals;
using installer::Answer;
using testing_support::ScriptedPhone;

// Each fixture test scripts the phone, the service or the dealer's window, calls install(), and
// then compares what the job returned with what the others recorded: the report at the service,
// the window's calls and the job's events. The classification test feeds errors straight to the
// classifier. The step log tests build Jobs with null pointers, since keeping lines, sending
// events and passing the question turn need no phone. The events and the tests' own waiting share
// the rig's mutex mu.
class InstallJob : public JobRig {};

TEST_F(InstallJob, AGoodInstallIsReportedWithItsDataAndLevel) {
  Result r = install();
  ASSERT_TRUE(r.OK) << r.Error;
  ASSERT_TRUE(r.Data);
  const Json& d = *r.Data;
  EXPECT_EQ(d.at("outcome"), "installed");
  EXPECT_EQ(d.at("model"), "E4610");
  EXPECT_EQ(d.at("manufacturer"), "KYOCERA");
  EXPECT_EQ(d.at("installed_version"), "3.1.0");
  EXPECT_EQ(d.at("level"), "email");
  EXPECT_FALSE(d.contains("report_error"));
  EXPECT_FALSE(d.contains("connection"));  // plain HTTP: no TLS connection was seen
  EXPECT_NE(d.at("summary").get<std::string>().find("5 of 5 checked, 5 passed."), std::string::npos);
  std::vector<std::string> lines = log(r);
  EXPECT_EQ(lines.front(), "Found E4610 (E4610X)");
  for (const char* l : {"Texts on this phone: yes", "Email on this phone: yes", "Simple phone: no", "Tamselized: Talk, text and email"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), l), lines.end()) << l;
  }
  // The 7 is the job id install() uses when it is given none, and the same id keys the events
  // below. Being last shows that the window hears the level after its questions are over.
  EXPECT_EQ(window.calls().back(), "tamselized 7 email");
  EXPECT_EQ(lastReport().at("outcome"), "installed");
  EXPECT_EQ(svc->phoneMode("PHONE1"), false);

  // The job's own events open the strip before the flow runs.
  std::lock_guard lock(mu);
  const std::vector<JobEvent>& e = events[7];
  ASSERT_GE(e.size(), 3u);
  // The opening strip has no "protect" step. A later Steps event can replace the list: the
  // simulated installs start from the same job and end with four steps.
  EXPECT_EQ(e[0].Steps, (std::vector<std::string>{"check", "setup", "final"}));
  EXPECT_EQ(e[0].Step, "check");
  EXPECT_EQ(e[0].Pct, 0);
  EXPECT_EQ(e[1].Pct, 15);
  EXPECT_EQ(e[2].Pct, 30);
}

// Outcome and fault are judged separately: phone_sealed_release_first is refused and still a
// fault, while an altered answer is failed and no fault. An unknown code or a plain error falls
// through to failed with a fault, and ErrAltered has to be recognised through the error wrapped
// around it.
TEST(ClassifyInstall, EveryWayTheFlowEnds) {
  // Each refusal carries the same status and the same words, so the code alone can decide the
  // classification.
  auto refusal = [](const std::string& code) { return installer::APIError{403, code, "words"}.toError(); };
  struct Case {
    base::Error err;
    std::string outcome, guide;
    bool fault;
  } cases[] = {
      {base::Error(), "installed", "", false},
      {base::Error(installer::ErrNothingChanged), "refused", "", false},
      {refusal("not_tamselized"), "refused", "not_here", false},
      {refusal("unknown_handset"), "refused", "not_here", false},
      {refusal("lane_not_entitled"), "refused", "not_here", false},
      {refusal("phone_belongs_to_another_dealer"), "refused", "not_here", false},
      {refusal("account_on_phone"), "refused", "account_on_phone", false},
      {refusal("level_not_allowed"), "refused", "", false},
      {refusal("phone_sealed_release_first"), "refused", "", true},
      {base::Error::wrap("could not ask", base::Error(installer::ErrAltered)), "failed", "filtered", false},
      {refusal("something_new"), "failed", "", true},
      {base::Error("adb: device 'X' not found"), "failed", "", true},
  };
  for (const Case& c : cases) {
    Jobs::Classified got = Jobs::classifyInstall(c.err);
    EXPECT_EQ(got.outcome, c.outcome) << c.err.text();
    EXPECT_EQ(got.guide, c.guide) << c.err.text();
    EXPECT_EQ(got.fault, c.fault) << c.err.text();
  }
}

TEST_F(InstallJob, RefusalsBecomeScreensAndReports) {
  struct Case {
    std::string what;
    // Deferred so that building the table changes nothing; the loop applies one case's change at a
    // time.
    std::function<void()> set;
    std::string error, outcome, guide;
    bool fault;
    // The step the flow had reached when it ended. A refusal of the artifact request still counts
    // as "check", while a refused device key comes as late as "protect".
    std::string step;
  };
  const std::vector<Case> cases{
      {"texts cancelled", [this] { window.texts = Answer::cancelled; }, "Nothing was changed on the phone.", "refused",
       "", false, "check"},
      {"another dealer's phone",
       [this] { svc->refuse(kApi + "/artifact", 403, "phone_belongs_to_another_dealer", "This phone is another dealer's."); },
       "This phone is another dealer's.", "refused", "not_here", false, "check"},
      {"sealed phone",
       [this] { svc->refuse(kApi + "/artifact", 409, "phone_sealed_release_first", "Release the phone first."); },
       "Release the phone first.", "refused", "", true, "check"},
      {"account on the phone", [this] { phone.on("-s E4610X shell dumpsys account", "Accounts: 2\n"); },
       "Remove every account from this phone (Settings \xE2\x86\x92 Accounts), or reset it, then start again.", "refused",
       "account_on_phone", false, "check"},
      {"level refused", [this] { svc->refuse(kApi + "/device-key", 403, "level_not_allowed", "Email is not offered here."); },
       "Email is not offered here.", "refused", "", false, "protect"},
      {"an answer changed on the way", [this] { svc->tamperInstaller(devservice::Tamper::wrongMac); },
       "something on this computer or network changed what Tamsel Vaze sent", "failed", "filtered", false, "check"},
      {"unplugged while protecting", [this] { phone.unplugAt("pm grant"); },
       "could not allow RECORD_AUDIO: adb: device 'E4610X' not found",
       "failed", "", true, "protect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The order matters: the case's change is made last so that it lands on the fresh phone, and
    // texts goes back to yes because the first case leaves it cancelled, which would carry into
    // the cases after it.
    freshPhone();
    window.texts = Answer::yes;
    c.set();
    Result r = install();
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.Error, c.error);
    EXPECT_EQ(r.guide, c.guide);
    EXPECT_EQ(r.Fault, c.fault);
    EXPECT_EQ(r.Step, c.step);
    // A run that ends badly still returns data, and the outcome in it must agree with the one in
    // the report.
    ASSERT_TRUE(r.Data);
    EXPECT_EQ(r.Data->at("outcome"), c.outcome);
    EXPECT_EQ(lastReport().at("outcome"), c.outcome);
    EXPECT_EQ(lastReport().value("detail", ""), c.error);
    // The rig's directory has to be empty after a failed run as well as a good one, at whichever
    // step it stopped.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
  // The window keeps its calls over the whole loop. The refused level was not the last case, so
  // its message is searched for instead of being read from the end.
  std::vector<std::string> calls = window.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "refused Email is not offered here."), calls.end());
  // The cancelled question is in the log as the dealer saw it end.
  window.texts = Answer::cancelled;
  // The last case unplugged the phone, so this run needs a new one to get as far as the texts
  // question.
  freshPhone();
  std::vector<std::string> lines = log(install());
  EXPECT_EQ(lines.back(), "Texts on this phone: cancelled \xE2\x80\x94 Nothing was changed on the phone.");
}

// Here the two verdicts part. The outcome stays "installed" in both the data and the report
// because the set-up itself went through, while the Result is not OK, stands at "final" and counts
// as a fault.
TEST_F(InstallJob, AFailedCheckAfterAGoodInstallIsNotFinished) {
  // A second phone app on the phone: the lane check fails, so no final lock is asked for.
  phone.on("-s E4610X shell pm list packages",
           "package:com.quarlo.tamselphone\npackage:com.android.cts.tamselphone\npackage:com.quarlo.zvt\n");
  Result r = install();
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Error, "installed, but the phone is not finished");
  EXPECT_EQ(r.Step, "final");
  EXPECT_TRUE(r.Fault);
  EXPECT_EQ(r.guide, "");
  EXPECT_EQ(r.Data->at("outcome"), "installed");
  // A finished install carries its level in the data; leaving it out keeps this phone from reading
  // as finished.
  EXPECT_FALSE(r.Data->contains("level"));
  EXPECT_EQ(lastReport().at("outcome"), "installed");
  EXPECT_FALSE(phone.ran("PROVISIONING_DONE"));
}

TEST_F(InstallJob, FailuresBeforeTheFlowEndAtTheCheckStep) {
  Result noSerial = jobs.install(base::Context::background(), 7, Json::object());
  EXPECT_EQ(noSerial.Error, "the job does not say which phone");
  EXPECT_EQ(noSerial.Step, "check");
  EXPECT_TRUE(noSerial.Fault);

  Result gone = install(7, "NOTHERE");
  EXPECT_EQ(gone.Error, "phone NOTHERE is not plugged in to this computer");
  EXPECT_EQ(gone.Step, "check");

  // A sign-in whose sealed reply is missing was changed on the way: the filtered screen.
  svc->script(kApi + "/redeem", 200, "{}");
  Result altered = install();
  EXPECT_EQ(altered.Error, "could not sign the installer in: something on this computer or network changed what Tamsel Vaze sent");
  EXPECT_EQ(altered.guide, "filtered");
  EXPECT_FALSE(altered.Fault);
  EXPECT_EQ(altered.Step, "check");

  installCode = [](const base::Ctx&) -> base::Result<std::string> {
    return base::Error("Tamsel Vaze sent no install code");
  };
  Result noCode = install();
  EXPECT_EQ(noCode.Error, "could not sign the installer in: Tamsel Vaze sent no install code");
  EXPECT_TRUE(noCode.Fault);
  EXPECT_EQ(noCode.guide, "");
  EXPECT_EQ(svc->count("installer-report"), 0u);
}

TEST_F(InstallJob, TwoInstallsAskTheirQuestionsOneJobAtATime) {
  addPhone("E4610Y", "PHONE2");
  // The job that asks first holds its first question until the other job has reached its own
  // questions; with the turn, the other still asks only after the first finished all of its own.
  std::condition_variable cv;
  std::map<std::int64_t, bool> atQuestions;
  std::map<std::int64_t, std::string> step;
  onEvent = [&](std::int64_t id, const JobEvent& e) {
    if (!e.Step.empty()) step[id] = e.Step;
    // The last named step is remembered per job because a percent event need not name one. A Pct
    // of 100 counts only while that step is "check", so reaching 100 in a later step does not mark
    // a job as being at its questions.
    if (e.Pct == 100 && step[id] == "check") atQuestions[id] = true;
    cv.notify_all();
  };
  window.beforeFirst = [&] {
    std::unique_lock lock(mu);
    // The wait lets go of mu while it sleeps, and the ten-second limit keeps a job that never
    // reaches its questions from hanging the test.
    cv.wait_for(lock, 10s, [&] { return atQuestions[1] && atQuestions[2]; });
  };
  Result a, b;
  std::thread ta([&] { a = install(1, "E4610X"); });
  std::thread tb([&] { b = install(2, "E4610Y"); });
  ta.join();
  tb.join();
  EXPECT_TRUE(a.OK) << a.Error;
  EXPECT_TRUE(b.OK) << b.Error;
  std::vector<std::string> asked;
  for (const std::string& c : window.calls()) {
    // The closing "tamselized" notices are not questions and may fall anywhere among the other
    // job's calls, so they are dropped. That leaves three questions for each of the two phones.
    if (!base::startsWith(c, "tamselized")) asked.push_back(c);
  }
  ASSERT_EQ(asked.size(), 6u);
  // Either job may win the turn, so the serial in the first question decides whose round comes
  // first. Entries 0 to 2 must contain it and 3 to 5 must not; a question from the other phone at
  // entry 1 would give false against true and fail.
  const std::string first = asked[0].substr(asked[0].find("(serial"));
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(asked[static_cast<std::size_t>(i)].find(first) != std::string::npos, i < 3) << base::join(asked, "\n");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST(StepLog, KeepsLinesAndSendsEvents) {
  base::ManualClock clock;
  std::vector<JobEvent> sent;
  Jobs jobs({.clock = &clock, .onEvent = [&](std::int64_t id, const JobEvent& e) {
               EXPECT_EQ(id, 9);
               sent.push_back(e);
             }});
  stepLog log(jobs, 9);
  EXPECT_EQ(log.step(), "check");
  log.Status("Found E4610");
  log.Detail("Asking");
  log.Steps({"check", "setup"});
  log.Step("setup");
  log.Percent(46, "app");
  // Nobody to ask: no answer and no line.
  EXPECT_EQ(log.Texts("P", true), Answer::none);
  EXPECT_EQ(log.Email("P"), Answer::none);
  EXPECT_FALSE(log.SimplePhone("P").answered);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Found E4610", "Asking"}));
  EXPECT_EQ(log.step(), "setup");
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].Line, "Found E4610");
  EXPECT_EQ(sent[0].Pct, -1);
  EXPECT_EQ(sent[2].Steps, (std::vector<std::string>{"check", "setup"}));
  EXPECT_EQ(sent[3].Step, "setup");
  EXPECT_EQ(sent[3].Pct, -1);
  EXPECT_EQ(sent[4].Pct, 46);
  EXPECT_EQ(sent[4].Piece, "app");

  struct Scripted : LevelAsker, SimplePhoneAsker {
    Answer next = Answer::none;
    installer::SimpleAnswer simple;
    Answer AskTexts(const std::string&, bool) override { return next; }
    Answer AskEmail(const std::string&) override { return next; }
    installer::SimpleAnswer AskSimplePhone(const std::string&) override { return simple; }
    void Tamselized(std::int64_t, const std::string&) override {}
    void LevelRefused(const std::string&) override {}
  } asker;
  Jobs asked({.clock = &clock, .askSimple = &asker, .askLevel = &asker});
  stepLog answers(asked, 9);
  for (Answer a : {Answer::yes, Answer::no, Answer::cancelled, Answer::none, static_cast<Answer>(9)}) {
    asker.next = a;
    EXPECT_EQ(answers.Texts("P", false), a);
  }
  asker.next = Answer::no;
  answers.Email("P");
  for (installer::SimpleAnswer s : {installer::SimpleAnswer{true, true}, {false, true}, {true, false}}) {
    asker.simple = s;
    answers.SimplePhone("P");
  }
  EXPECT_EQ(answers.lines(),
            (std::vector<std::string>{"Texts on this phone: yes", "Texts on this phone: no",
                                      "Texts on this phone: cancelled \xE2\x80\x94 Nothing was changed on the phone.",
                                      "Texts on this phone: not answered", "Texts on this phone: not answered",
                                      "Email on this phone: no", "Simple phone: yes", "Simple phone: no",
                                      "Simple phone: not answered"}));
}

TEST(StepLog, TheTurnIsHeldByOneJobAtATime) {
  base::ManualClock clock;
  Jobs jobs({.clock = &clock});
  stepLog first(jobs, 1), second(jobs, 2);
  ASSERT_TRUE(first.QuestionsBegin(base::Context::background()).ok());
  // A job that gives up while waiting returns its context's error and holds nothing.
  auto [waiting, giveUp] = base::Context::withCancel(base::Context::background());
  std::thread t([&, w = waiting] { EXPECT_TRUE(second.QuestionsBegin(w).is(base::errCanceled)); });
  giveUp();
  t.join();
  second.QuestionsEnd();  // not held: gives nothing back
  auto [ended, cancel] = base::Context::withCancel(base::Context::background());
  cancel();
  EXPECT_TRUE(second.QuestionsBegin(ended).is(base::errCanceled));
  // The turn passes on when the holder ends its round.
  std::thread next([&] { EXPECT_TRUE(second.QuestionsBegin(base::Context::background()).ok()); });
  first.QuestionsEnd();
  next.join();
  second.QuestionsEnd();
  EXPECT_TRUE(first.QuestionsBegin(base::Context::background()).ok());
}

}  // namespace
}  // namespace station
