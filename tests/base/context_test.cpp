/*
 * Checks how contexts, timers and the waiting types end, on a ManualClock whose time moves only
 * when a test calls advance. Tests without threads move the clock and look at the state straight
 * after. Tests that block do so on a second thread: waitForPending first makes sure that thread's
 * timer exists, since a timer set after the advance would count from the later time and the join
 * would hang. Results pass back through plain variables, so they are read only after the join.
 */
#include "base/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/queue.hpp"
#include "base/wait.hpp"

namespace base {
namespace {

TEST(Context, CancelReachesChildrenWithCause) {
  auto [parent, cancelParent] = Context::withCancel(Context::background());
  auto [child, cancelChild] = Context::withCancel(parent);
  int calls = 0;
  DoneRegistration reg = child->onDone([&] { ++calls; });
  EXPECT_FALSE(child->done());
  const ErrorId why{"signed out"};
  // The id given here arrives as the child's cause, while err stays errCanceled: a caller can test
  // for cancellation without knowing the reason.
  cancelParent(Error(why));
  EXPECT_TRUE(child->done());
  EXPECT_TRUE(child->err().is(errCanceled));
  EXPECT_TRUE(child->cause().is(why));
  cancelChild();  // a second end changes nothing
  EXPECT_TRUE(child->cause().is(why));
  EXPECT_EQ(calls, 1);
}

TEST(Context, ChildCancelLeavesParentRunning) {
  auto [parent, cancelParent] = Context::withCancel(Context::background());
  auto [child, cancelChild] = Context::withCancel(parent);
  cancelChild();
  EXPECT_TRUE(child->done());
  EXPECT_FALSE(parent->done());
  cancelParent();
}

TEST(Context, DeadlineFiresOnTheManualClockOnly) {
  ManualClock clock;
  auto [ctx, cancel] = Context::withTimeout(Context::background(), clock, 45s);
  clock.advance(44s);
  EXPECT_FALSE(ctx->done());
  // 44s + 1s lands exactly on the 45s deadline, so reaching it is enough; the clock need not pass
  // it.
  clock.advance(1s);
  EXPECT_TRUE(ctx->done());
  EXPECT_TRUE(ctx->err().is(errDeadlineExceeded));
  EXPECT_EQ(clock.pending(), 0u);
}

TEST(Context, ChildKeepsTheEarlierDeadline) {
  ManualClock clock;
  auto [outer, c1] = Context::withTimeout(Context::background(), clock, 10s);
  // A child may ask for more time than its parent has but does not get it: 60s under a 10s parent
  // still ends at 10s.
  auto [inner, c2] = Context::withTimeout(outer, clock, 60s);
  ASSERT_TRUE(inner->deadline());
  EXPECT_EQ(*inner->deadline(), *outer->deadline());
  clock.advance(10s);
  EXPECT_TRUE(inner->err().is(errDeadlineExceeded));
  // A timeout of zero has passed already, so the context is done on return, with no advance.
  auto [late, c3] = Context::withTimeout(Context::background(), clock, 0s);
  EXPECT_TRUE(late->done());
}

TEST(ManualClock, UntilNextIsTheWayToTheEarliestTimer) {
  ManualClock clock;
  EXPECT_FALSE(clock.untilNext());
  Timer late = clock.afterFunc(90s, [] {});
  Timer soon = clock.afterFunc(30s, [] {});
  EXPECT_EQ(clock.untilNext(), Duration(30s));
  clock.advance(10s);
  EXPECT_EQ(clock.untilNext(), Duration(20s));
  // Stopping the 30s timer leaves the 90s one, and 10s have gone by: 90 - 10 = 80.
  soon.stop();
  EXPECT_EQ(clock.untilNext(), Duration(80s));
  // A timer due at once still waits for an advance to run; until then it counts as pending with
  // zero time to go.
  Timer due = clock.afterFunc(0s, [] {});
  EXPECT_EQ(clock.untilNext(), Duration::zero());
  clock.advance(80s);
  EXPECT_FALSE(clock.untilNext());
}

TEST(Context, CancelStopsTheDeadlineTimer) {
  ManualClock clock;
  auto [ctx, cancel] = Context::withTimeout(Context::background(), clock, 5s);
  EXPECT_EQ(clock.pending(), 1u);
  cancel();
  EXPECT_EQ(clock.pending(), 0u);
  EXPECT_TRUE(ctx->err().is(errCanceled));
}

TEST(Sleep, EndsWithTimeOrContext) {
  ManualClock clock;
  auto [ctx, cancel] = Context::withCancel(Context::background());
  Error result(std::string("unset"));
  // The init-capture gives the thread its own copy of ctx; result is shared by reference.
  std::thread sleeper([&, ctx = ctx] { result = sleep(ctx, clock, 8min); });
  ASSERT_TRUE(clock.waitForPending(1));
  clock.advance(7min);
  clock.advance(1min);
  sleeper.join();
  EXPECT_TRUE(result.ok());

  std::thread second([&, ctx = ctx] { result = sleep(ctx, clock, 1s); });
  ASSERT_TRUE(clock.waitForPending(1));
  // The clock stands still here, so only the cancel can end this 1s sleep.
  cancel();
  second.join();
  EXPECT_TRUE(result.is(errCanceled));
}

TEST(Signal, BurstsCoalesceAndWaitEndsWithContext) {
  Signal s;
  EXPECT_TRUE(s.notify());
  // One notification is already waiting, so the second merges into it and reports false. The
  // single wait below uses it up, which leaves nothing for take.
  EXPECT_FALSE(s.notify());
  EXPECT_TRUE(s.wait(Context::background()));
  EXPECT_FALSE(s.take());
  auto [ctx, cancel] = Context::withCancel(Context::background());
  cancel();
  EXPECT_FALSE(s.wait(ctx));
  ManualClock clock;
  // Starts as true so that the false checked below can only come from waitFor running out of time.
  bool got = true;
  std::thread t([&] { got = s.waitFor(Context::background(), clock, 30s); });
  ASSERT_TRUE(clock.waitForPending(1));
  clock.advance(30s);
  t.join();
  EXPECT_FALSE(got);
}

TEST(Queue, BoundedWithDropOldestAndPutBack) {
  Queue<int> q(3);
  EXPECT_TRUE(q.tryPush(1));
  EXPECT_TRUE(q.tryPush(2));
  EXPECT_TRUE(q.tryPush(3));
  EXPECT_FALSE(q.tryPush(4));
  EXPECT_EQ(q.pushDropOldest(4), 1u);  // 2 3 4
  EXPECT_FALSE(q.pushFront(1));        // full: the put-back value is the oldest, so it goes
  EXPECT_EQ(*q.tryPop(), 2);
  EXPECT_TRUE(q.pushFront(9));         // 9 3 4
  EXPECT_EQ(*q.tryPop(), 9);
  EXPECT_EQ(*q.tryPop(), 3);
  EXPECT_EQ(*q.tryPop(), 4);
  EXPECT_FALSE(q.tryPop());
  auto [ctx, cancel] = Context::withCancel(Context::background());
  // Starts with a value so that an empty result must come from pop.
  std::optional<int> got = 0;
  std::thread t([&, ctx = ctx] { got = q.pop(ctx); });
  // Nothing orders this against the pop: the cancel may come before or during the wait, and both
  // must give an empty result.
  cancel();
  t.join();
  EXPECT_FALSE(got);
}

TEST(Notifier, RemembersAPokeBeforeTheWait) {
  Notifier n;
  Queue<int> q(1);
  q.attach(&n);
  // The push pokes the attached notifier while nobody waits; the poke is kept, so the wait below
  // returns without blocking.
  EXPECT_TRUE(q.tryPush(1));
  EXPECT_EQ(n.wait(Context::background()), Notifier::Woke::poked);
  ManualClock clock;
  Notifier::Woke woke{};
  std::thread t([&] { woke = n.waitFor(Context::background(), clock, 5s); });
  ASSERT_TRUE(clock.waitForPending(1));
  clock.advance(5s);
  t.join();
  EXPECT_EQ(woke, Notifier::Woke::timeout);
}

}  // namespace
}  // namespace base

namespace base {
namespace {

TEST(Ticker, TicksFromEachDueTimeUntilStopped) {
  ManualClock clock;
  std::vector<Duration> at;
  const TimePoint start = clock.now();
  Ticker t(clock, 30s, [&] { at.push_back(clock.now() - start); });
  clock.advance(44s);
  // One advance from 44s to 134s owes the ticks at 60, 90 and 120. Each callback must see its own
  // due time on the clock, not 134s, or the recorded list would differ.
  clock.advance(90s);
  EXPECT_EQ(at, (std::vector<Duration>{30s, 60s, 90s, 120s}));
  t.stop();
  clock.advance(60s);
  EXPECT_EQ(at.size(), 4u);
  EXPECT_EQ(clock.pending(), 0u);
}

}  // namespace
}  // namespace base
