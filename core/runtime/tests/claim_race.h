// A claim of the run's end by one thread against an act of another, in a forked child that
// really ends: the claiming thread holds the end, the act starts (or goes on, from the instant it
// asked for the claim), and once the act's thread blocks (at the gate, for good) the child ends
// with 143, as a stop does. The parent then looks at what the act left.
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

// The child's exit code (143 when the act blocked), or -1 when it did not exit. The act is handed
// `claim`, which returns once the child's other thread holds the end: the act calls it at the
// instant it chooses (a hook of the code under test may), and its thread then goes on.
//   ActAroundAClaim([&](const std::function<void()>& claim) { Write(); claim(); Rename(); });
inline int ActAroundAClaim(const std::function<void(const std::function<void()>&)>& act) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child != 0) {
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The act asked for the claim (1), the end is held (2), the act goes on (3). Polled with
  // sleeps, so that the act's thread never waits where a blocked one does.
  std::atomic<int> step{0};
  std::atomic<pid_t> actor{0};
  std::thread([&] {
    actor = static_cast<pid_t>(::syscall(SYS_gettid));
    act([&] {
      step = 1;
      if (!Eventually([&] { return step == 2; })) ::_exit(kActNeverBlocked);
      step = 3;
    });
    ::_exit(kActWentOn);
  }).detach();
  // Taken as a stop takes it, also from the run's own ending that an earlier test of the binary
  // may have claimed (an archive's rename does).
  if (!Eventually([&] { return step == 1; }) || !TakeEnd()) ::_exit(kActNeverBlocked);
  step = 2;
  if (!Eventually([&] { return step == 3 && ThreadBlocked(actor); })) ::_exit(kActNeverBlocked);
  QuickExit(143);
}

// The same with the end held before the act starts.
inline int ActAfterAClaim(const std::function<void()>& act) {
  return ActAroundAClaim([&act](const std::function<void()>& claim) {
    claim();
    act();
  });
}

}  // namespace quor::testing_support
