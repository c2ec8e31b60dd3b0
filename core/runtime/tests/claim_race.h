// A claim of the run's end by one thread against an act of another, in a forked child that
// really ends: the claiming thread holds the end, the act starts, and once the act's thread
// blocks (at the gate, for good) the child ends with 143, as a stop does. The parent then looks
// at what the act left.
//   EXPECT_EQ(testing_support::ActAfterAClaim([&] { Helper::FileCreate(path, L""); }), 143);
//   EXPECT_FALSE(fs::exists(path));
#pragma once

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "core/runtime/quick_exit.h"
#include "core/text/tests/support/eventually.h"
#include "core/text/tests/support/process_state.h"

namespace quor::testing_support {

// The child's codes when the act went on after the claim, or never blocked.
inline constexpr int kActWentOn = 4;
inline constexpr int kActNeverBlocked = 90;

// The child's exit code (143 when the act blocked), or -1 when it did not exit.
inline int ActAfterAClaim(const std::function<void()>& act) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child != 0) {
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  if (!ClaimExit()) ::_exit(kActNeverBlocked);
  std::atomic<pid_t> actor{0};
  std::thread([&] {
    actor = static_cast<pid_t>(::syscall(SYS_gettid));
    act();
    ::_exit(kActWentOn);
  }).detach();
  if (!Eventually([&] { return actor != 0 && ThreadBlocked(actor); })) ::_exit(kActNeverBlocked);
  QuickExit(143);
}

}  // namespace quor::testing_support
