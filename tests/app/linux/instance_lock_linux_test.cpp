/*
 * Checks that a client which connects to the lock's Unix socket and sends nothing cannot keep
 * release() from returning within 20 seconds.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <random>
#include <thread>

#include "app/system.hpp"
#include "support/paths.hpp"
#include "support/processes.hpp"

namespace app {
namespace {

TEST(InstanceLockLinux, ACallerThatNeverWritesHoldsNeitherTheServerNorTheRelease) {
  auto runtime = testing_support::tempDir("runtime");
  testing_support::ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());
  const std::string name = "TamselVazeDealerStationTest-" + std::to_string(std::random_device()());
  // Leaked if release() hangs, so the failing test does not also hang on destruction.
  auto* lock = new InstanceLock(name);
  ASSERT_TRUE(lock->take());
  lock->serveRaise([] {});

  int silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (runtime / (name + ".sock")).string();
  // Strictly less, so the zeroed sun_path keeps at least one terminating zero after the copy.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::copy(path.begin(), path.end(), addr.sun_path);
  ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  // Shared with the detached thread, which may still set the promise after a timed-out test has
  // returned.
  auto released = std::make_shared<std::promise<void>>();
  auto done = released->get_future();
  std::thread([lock, released] {
    lock->release();
    released->set_value();
  }).detach();
  // A timeout returns here, before the delete, so the thread never works on a destroyed lock.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "release() waited on a silent caller";
  delete lock;
  // Closed only now: an earlier close would end the silent connection and void the check.
  close(silent);
  std::filesystem::remove_all(runtime);
}

}  // namespace
}  // namespace app
