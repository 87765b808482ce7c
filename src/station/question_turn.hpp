#pragma once
// The question turn of the job runner: a slot with room for one token, so that one install at a
// time asks the dealer its round of questions while the others wait.
#include <condition_variable>
#include <functional>
#include <mutex>

#include "base/context.hpp"
#include "base/error.hpp"

namespace station {

class QuestionTurnSlot {
 public:
  // `waiting`, when set, is called each time a take finds the slot held and begins to wait (on the
  // taker's thread, no lock held): the seam by which a test knows a taker is waiting.
  explicit QuestionTurnSlot(std::function<void()> waiting = {}) : waiting_(std::move(waiting)) {}

  // Puts the token in: returns once the slot was free (the caller now holds the turn), or with the
  // context's error when ctx ends first. Fails at once for a context that has ended.
  base::Error take(const base::Ctx& ctx);
  // Takes the token out. Only the holder calls it, once per successful take.
  void give();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  std::function<void()> waiting_;
};

}  // namespace station
