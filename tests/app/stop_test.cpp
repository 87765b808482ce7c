/*
 * Checks how a stop is requested and how long the program then waits for its work to end.
 * StopRequests keeps the reason and reports whether shutdown finished in time, BackgroundTasks
 * waits for running tasks, and removeFolder clears a folder. The waits use a manual clock: a test
 * starts the wait on another thread, waits until it is pending, and then advances the time itself.
 */
#include "app/stop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "app/shutdown.hpp"
#include "base/files.hpp"
#include "support/paths.hpp"

namespace app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(StopRequests, TheFirstReasonWinsAndTheWaitForShutdownIsBounded) {
  StopRequests requests;
  requests.request(StopReason::consoleClosed);
  requests.request(StopReason::interrupt);
  EXPECT_EQ(requests.wait(), StopReason::consoleClosed);

  base::ManualClock clock;
  auto late = std::async(std::launch::async, [&] { return requests.waitFinished(clock, 4500ms); });
  // Without this the clock could be advanced before the other thread has begun its wait, which
  // would then count from the later time and not end.
  ASSERT_TRUE(clock.waitForPending(1));
  clock.advance(4499ms);
  EXPECT_EQ(late.wait_for(0s), std::future_status::timeout);
  clock.advance(1ms);
  EXPECT_FALSE(late.get()) << "a shutdown that never finished was reported finished";

  auto inTime = std::async(std::launch::async, [&] { return requests.waitFinished(clock, 4500ms); });
  ASSERT_TRUE(clock.waitForPending(1));
  requests.finished();
  EXPECT_TRUE(inTime.get());
  // The wait that ended early must also withdraw its timeout from the clock.
  EXPECT_EQ(clock.pending(), 0u);
}

#ifndef _WIN32
// The system's stop handlers run on threads that live as long as the process: a signal that comes
// while the process is exiting still reaches the requests, so exit must not have destroyed them.
// (The sanitizer builds see a use after destruction here.)
TEST(StopRequestsDeathTest, ARequestWhileTheProcessExitsFindsThemWhole) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The detached thread keeps requesting while std::exit runs. The flag makes sure that at least
  // one request was made before the exit begins.
  EXPECT_EXIT(
      {
        static std::atomic<bool> requesting{false};
        std::thread([] {
          for (;;) {
            stopRequests().request(StopReason::terminate);
            requesting = true;
          }
        }).detach();
        while (!requesting) std::this_thread::yield();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}
#endif

TEST(ShutdownAllowance, FitsWhatWindowsAllowsAfterAConsoleCloseOrLogOff) {
  // A new StopReason has to be added to one of these two lists by hand, or its allowance goes
  // unchecked.
  for (StopReason why : {StopReason::consoleClosed, StopReason::endSession}) {
    EXPECT_LT(shutdownAllowance(why), 5s) << stopReasonText(why);
  }
  for (StopReason why : {StopReason::interrupt, StopReason::terminate, StopReason::hangUp, StopReason::window,
                         StopReason::displayLost}) {
    EXPECT_GT(shutdownAllowance(why), 10s) << "room for kill-server's full limit: " << stopReasonText(why);
  }
}

TEST(BackgroundTasks, TheWaitEndsAtItsLimitAndAgainWhenTheLastTaskEnds) {
  base::ManualClock clock;
  BackgroundTasks tasks;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  tasks.start([] {});
  // Holds its own copy of the shared future and stays blocked until release is set, so the first
  // wait can end only at its limit.
  tasks.start([released] { released.wait(); });

  auto stuck = std::async(std::launch::async, [&] { return tasks.waitAll(clock, 2s); });
  ASSERT_TRUE(clock.waitForPending(1));
  clock.advance(2s);
  EXPECT_FALSE(stuck.get()) << "a task still running was counted as ended";

  release.set_value();
  auto ended = std::async(std::launch::async, [&] { return tasks.waitAll(clock, 2s); });
  // These 20 seconds are real time. The manual clock stands still from here on, so only the end of
  // the task can finish the wait.
  EXPECT_EQ(ended.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(ended.get());
}

TEST(RemoveFolder, DeletesEverythingAndAMissingFolderIsFine) {
  base::ManualClock clock;
  fs::path dir = testing_support::tempDir("remove");
  fs::create_directories(dir / "sub");
  ASSERT_TRUE(base::writeFile(dir / "sub" / "adb", "x").ok());
  // Nobody advances the clock in this test, so these calls must succeed without pausing on it.
  EXPECT_TRUE(removeFolder(dir, clock, 2s).ok());
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(removeFolder(dir, clock, 2s).ok());
  // An empty path counts as nothing to remove, like the missing folder above.
  EXPECT_TRUE(removeFolder(fs::path(), clock, 2s).ok());
}

}  // namespace
}  // namespace app
