// A station that crashes leaves no core dump with its token in it, and other processes of the
// same user cannot read its memory: hardenProcess, in a child so the test runner stays as it is.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/system.hpp"
#include "base/sanitizers.hpp"

namespace app {
namespace {

// hardenProcess leaves these builds dumpable for LeakSanitizer.
constexpr bool kSanitized = base::kAddressSanitizer;

// Exits 0 when hardened: 1 marks a core limit left, 2 a dumpable process.
[[noreturn]] void hardenAndReport() {
  const rlimit most{RLIM_INFINITY, RLIM_INFINITY};
  (void)setrlimit(RLIMIT_CORE, &most);  // as a shell with "ulimit -c unlimited" would start it
  hardenProcess();
  rlimit core{};
  (void)getrlimit(RLIMIT_CORE, &core);
  const int dumpable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
  std::exit((core.rlim_cur == 0 ? 0 : 1) | (dumpable == (kSanitized ? 1 : 0) ? 0 : 2));
}

TEST(HardenProcessDeathTest, NoCoreDumpAndNotDumpable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(hardenAndReport(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace app
