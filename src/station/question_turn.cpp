#include "station/question_turn.hpp"

namespace station {

base::Error QuestionTurnSlot::take(const base::Ctx& ctx) {
  if (ctx->done()) return ctx->err();
  base::DoneRegistration reg = ctx->onDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  if (held_ && waiting_) {
    lock.unlock();
    waiting_();
    lock.lock();
  }
  cv_.wait(lock, [&] { return !held_ || ctx->done(); });
  // A free slot wins over a context that ended at the same moment: the caller gives it back.
  if (held_) return ctx->err();
  held_ = true;
  return {};
}

void QuestionTurnSlot::give() {
  {
    std::lock_guard lock(mu_);
    held_ = false;
  }
  cv_.notify_all();
}

}  // namespace station
