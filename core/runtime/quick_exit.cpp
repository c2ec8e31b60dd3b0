// The exit routine, the claim on the process's end, its commit point and the process-wide
// exiting flag.
#include "core/runtime/quick_exit.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace quor {

namespace {

// Who holds the end: nobody, one thread (a stop, or an ending with work of its own), or the
// run's own ending, which any of its threads may finish.
enum Owner : int { kNobody, kOneThread, kTheRun };

// Constant-initialised (no constructor runs), so they are valid before and after static
// destruction.
std::atomic<bool> g_exiting{false};
std::atomic<int> g_owner{kNobody};
thread_local bool t_claimed = false;

// The claim's lock, shared with the commit point: a claim waits for a commit under way, and a
// commit never begins once another thread holds the end. Recursive, so that a thread inside a
// commit may claim the end.
std::recursive_mutex& ClaimLock() {
  static auto* const lock = new std::recursive_mutex;  // never destroyed: used while ending
  return *lock;
}

}  // namespace

bool ClaimExit() noexcept {
  std::lock_guard lock(ClaimLock());
  if (t_claimed) return true;
  if (g_owner.load() != kNobody) return false;
  g_owner = kOneThread;
  t_claimed = true;
  return true;
}

bool ClaimRunEnd() noexcept {
  std::lock_guard lock(ClaimLock());
  if (t_claimed) return true;
  int owner = kNobody;
  if (g_owner.compare_exchange_strong(owner, kTheRun)) return true;
  return owner == kTheRun;
}

bool RunOwnsEnd() noexcept { return g_owner.load() == kTheRun; }

bool TakeEnd() noexcept {
  std::lock_guard lock(ClaimLock());
  if (t_claimed) return true;
  if (g_owner.load() == kOneThread || g_exiting.load()) return false;
  g_owner = kOneThread;
  t_claimed = true;
  return true;
}

void WaitForExit() noexcept {
  // pause returns after each handled signal only.
  for (;;) ::pause();
}

void QuickExit(int code) noexcept {
  {
    std::unique_lock lock(ClaimLock());
    if (!t_claimed && g_owner.load() != kTheRun && !ClaimExit()) {
      lock.unlock();
      WaitForExit();
    }
    // Two threads of the run's own ending: the first one ends the process. Set under the claim's
    // lock, so that no thread takes the end (TakeEnd) from an ending under way.
    if (g_exiting.exchange(true)) {
      lock.unlock();
      WaitForExit();
    }
  }
  std::quick_exit(code);
}

CommitPoint::CommitPoint() noexcept : CommitPoint(NoWait{}) {
  if (!held_) WaitForExit();
}

CommitPoint::CommitPoint(NoWait) noexcept {
  ClaimLock().lock();
  held_ = g_owner.load() != kOneThread || t_claimed;
  if (!held_) ClaimLock().unlock();
}

CommitPoint::~CommitPoint() {
  if (held_) ClaimLock().unlock();
}

bool IsExiting() noexcept { return g_exiting.load(); }

bool IsLoggingOff() noexcept { return g_exiting.load(); }

void AtQuickExit(void (*function)()) noexcept { std::at_quick_exit(function); }

}  // namespace quor
