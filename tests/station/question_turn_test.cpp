#include "station/question_turn.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/queue.hpp"

namespace station {
namespace {

using base::Context;

// The slot with a signal for each taker that finds it held and waits.
struct Rig {
  base::Queue<int> waits{8};
  QuestionTurnSlot slot{[this] { (void)waits.tryPush(1); }};

  // Blocks until a taker is waiting in the slot; false (and a failed test) if none comes.
  bool takerWaits() {
    // Only a guard against a hang when the slot is wrong: a correct slot signals at once.
    auto [guard, release] = Context::withTimeout(Context::background(), base::systemClock(), std::chrono::seconds(10));
    const bool waited = waits.pop(guard).has_value();
    release();
    return waited;
  }
};

TEST(QuestionTurnSlot, ASecondTakerWaitsUntilTheHolderGivesItBack) {
  Rig rig;
  ASSERT_TRUE(rig.slot.take(Context::background()).ok());
  auto second = std::async(std::launch::async, [&] { return rig.slot.take(Context::background()); });
  ASSERT_TRUE(rig.takerWaits()) << "the second taker was let in while the turn was held";
  EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  rig.slot.give();
  EXPECT_TRUE(second.get().ok());
  // Now the second holds it: a third waits in turn.
  auto third = std::async(std::launch::async, [&] { return rig.slot.take(Context::background()); });
  ASSERT_TRUE(rig.takerWaits());
  rig.slot.give();
  EXPECT_TRUE(third.get().ok());
  rig.slot.give();
}

TEST(QuestionTurnSlot, AWaiterWhoseContextEndsHoldsNothing) {
  Rig rig;
  ASSERT_TRUE(rig.slot.take(Context::background()).ok());
  auto [ctx, giveUp] = Context::withCancel(Context::background());
  auto waiter = std::async(std::launch::async, [&, c = ctx] { return rig.slot.take(c); });
  ASSERT_TRUE(rig.takerWaits());
  giveUp();
  EXPECT_TRUE(waiter.get().is(base::errCanceled));
  // The holder still holds it: the next taker waits, and gets it when the holder gives it back.
  auto next = std::async(std::launch::async, [&] { return rig.slot.take(Context::background()); });
  ASSERT_TRUE(rig.takerWaits());
  rig.slot.give();
  EXPECT_TRUE(next.get().ok());
  rig.slot.give();
}

TEST(QuestionTurnSlot, AnEndedContextFailsAtOnceEvenWhenTheSlotIsFree) {
  Rig rig;
  auto [ctx, cancel] = Context::withCancel(Context::background());
  cancel();
  EXPECT_TRUE(rig.slot.take(ctx).is(base::errCanceled));
  // Nothing was taken: a live taker gets the slot without waiting.
  EXPECT_TRUE(rig.slot.take(Context::background()).ok());
  EXPECT_FALSE(rig.waits.tryPop().has_value());
  rig.slot.give();
}

}  // namespace
}  // namespace station
