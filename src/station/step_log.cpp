#include "station/step_log.hpp"

#include "station/dealer_questions.hpp"
#include "station/jobs.hpp"

namespace station {

using installer::Answer;

void stepLog::line(const std::string& text) {
  lines_.push_back(text);
  j_.emit(jobID_, JobEvent::line(text));
}

void stepLog::Status(const std::string& text) { line(text); }

void stepLog::Detail(const std::string& text) { line(text); }

void stepLog::Steps(const std::vector<std::string>& steps) { j_.emit(jobID_, JobEvent::stepList(steps)); }

void stepLog::Step(const std::string& name) {
  step_ = name;
  j_.emit(jobID_, JobEvent::stepChange(name));
}

void stepLog::Percent(int percent, const std::string& piece) { j_.emit(jobID_, JobEvent::percent(percent, piece)); }

installer::SimpleAnswer stepLog::SimplePhone(const std::string& label) {
  if (!j_.askSimple) return {};
  installer::SimpleAnswer a = j_.askSimple->AskSimplePhone(label);
  const std::string name(questionName(Question::simplePhone));
  line(name + (!a.answered ? ": not answered" : a.simple ? ": yes" : ": no"));
  return a;
}

Answer stepLog::Texts(const std::string& label, bool noTextsOffered) {
  if (!j_.askLevel) return Answer::none;
  return answered(std::string(questionName(noTextsOffered ? Question::texts : Question::textsOnly)),
                  j_.askLevel->AskTexts(label, noTextsOffered));
}

Answer stepLog::Email(const std::string& label) {
  if (!j_.askLevel) return Answer::none;
  return answered(std::string(questionName(Question::email)), j_.askLevel->AskEmail(label));
}

Answer stepLog::answered(const std::string& question, Answer answer) {
  switch (answer) {
    case Answer::yes: line(question + ": yes"); break;
    case Answer::no: line(question + ": no"); break;
    case Answer::cancelled:
      line(question + ": cancelled \xE2\x80\x94 " + std::string(installer::ErrNothingChanged.text));
      break;
    default: line(question + ": not answered"); break;
  }
  return answer;
}

base::Error stepLog::QuestionsBegin(const base::Ctx& ctx) {
  base::Error err = j_.questionTurn().take(ctx);
  // After a failed take this stays false, so QuestionsEnd, which the destructor also calls, gives
  // nothing back.
  holdsTurn_ = err.ok();
  return err;
}

void stepLog::QuestionsEnd() {
  // Only a turn this job holds is given back: another job's must never be taken out.
  if (!holdsTurn_) return;
  // Cleared so that an explicit end followed by the destructor gives the turn back once.
  holdsTurn_ = false;
  j_.questionTurn().give();
}

}  // namespace station
