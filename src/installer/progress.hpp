#pragma once
// How the install flow reports its progress and asks the dealer its questions: one progress
// object, passed in by the caller, that always provides Progress and may provide any of the other
// capabilities below. The flow looks for each one separately (dynamic_cast) and skips what is
// missing, so a caller without a window still gets a full install with no questions asked.
//
// Every call comes from the flow's own thread, one at a time. Question calls may block until the
// dealer answers; the rest must not block.
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace installer {

// The current headline of the work, and finer lines under it.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void Status(const std::string& text) = 0;
  virtual void Detail(const std::string& text) = 0;
};

// The step strip: the full list first, then the step now running.
class StepProgress {
 public:
  virtual ~StepProgress() = default;
  virtual void Steps(const std::vector<std::string>& steps) = 0;
  virtual void Step(const std::string& name) = 0;
};

// Progress within the current step, 0 to 100 (the flow clamps it). The piece names the part being
// installed ("launcher", "app", "pictures"), or is empty.
class PercentProgress {
 public:
  virtual ~PercentProgress() = default;
  virtual void Percent(int percent, const std::string& piece) = 0;
};

// A dealer's answer to a yes/no question.
enum class Answer : int {
  none = 0,       // nobody could be asked
  yes = 1,
  no = 2,
  cancelled = 3,  // the dealer closed the box, or the question expired
};

// The texts and email questions. The label names the phone: "<artifact label> (serial <serial>)".
class LevelQuestion {
 public:
  virtual ~LevelQuestion() = default;
  virtual Answer Email(const std::string& label) = 0;
  virtual Answer Texts(const std::string& label, bool noTextsOffered) = 0;
};

struct SimpleAnswer {
  bool simple = false;
  bool answered = false;
};

// Whether the phone is to be a simple phone.
class SimplePhoneQuestion {
 public:
  virtual ~SimplePhoneQuestion() = default;
  virtual SimpleAnswer SimplePhone(const std::string& label) = 0;
};

// One question round at a time across installs. QuestionsBegin blocks until this install holds
// the turn, or fails with the context's error when ctx ends first; QuestionsEnd gives it back and
// is called exactly once after every QuestionsBegin that succeeded.
class QuestionTurn {
 public:
  virtual ~QuestionTurn() = default;
  virtual base::Error QuestionsBegin(const base::Ctx& ctx) = 0;
  virtual void QuestionsEnd() = 0;
};

// The dealer cancelled a level question: the install ends before the phone is touched. Compare
// with err.is(ErrNothingChanged).
inline const base::ErrorId ErrNothingChanged{"Nothing was changed on the phone."};

}  // namespace installer
