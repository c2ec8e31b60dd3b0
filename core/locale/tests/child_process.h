// Runs a test body in a fresh child process, for tests that install process-wide things (the
// translator, once-only flags) which must not reach the other tests of the binary.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace quor::testing_support {

// The child re-runs only the calling test, so it starts from a clean process; its assertion
// failures are printed by the child and fail the test through its exit code.
template <class Body>
void RunInChildProcess(Body body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        std::fflush(nullptr);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace quor::testing_support
