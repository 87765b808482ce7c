// A process start that wine failed before the program ran is tried again; any other failure stands.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/windows/win_util.hpp"

namespace {

// A start that fails with the given errors in turn, then succeeds.
struct ScriptedStart {
  std::vector<DWORD> failures;
  int calls = 0;
  BOOL operator()() {
    if (static_cast<std::size_t>(calls) < failures.size()) {
      SetLastError(failures[static_cast<std::size_t>(calls++)]);
      return FALSE;
    }
    ++calls;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
};

TEST(StartRetry, OnlyAnInternalErrorIsTriedAgainAndOnlyTwice) {
  struct Case {
    std::vector<DWORD> failures;
    BOOL started;
    int calls;
    DWORD lastError;
  };
  const Case cases[] = {
      {{}, TRUE, 1, ERROR_SUCCESS},
      {{ERROR_INTERNAL_ERROR}, TRUE, 2, ERROR_SUCCESS},
      {{ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR}, TRUE, 3, ERROR_SUCCESS},
      {{ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR}, FALSE, 3, ERROR_INTERNAL_ERROR},
      {{ERROR_FILE_NOT_FOUND}, FALSE, 1, ERROR_FILE_NOT_FOUND},
      {{ERROR_ACCESS_DENIED}, FALSE, 1, ERROR_ACCESS_DENIED},
      {{ERROR_INTERNAL_ERROR, ERROR_BAD_EXE_FORMAT}, FALSE, 2, ERROR_BAD_EXE_FORMAT},
  };
  for (const Case& c : cases) {
    ScriptedStart start{c.failures};
    EXPECT_EQ(base::win::createProcessRetrying([&] { return start(); }), c.started) << c.failures.size();
    EXPECT_EQ(start.calls, c.calls) << c.failures.size();
    // The caller reads the reason after a failure: it must be the last start's.
    if (!c.started) {
      EXPECT_EQ(GetLastError(), c.lastError);
    }
  }
}

}  // namespace
