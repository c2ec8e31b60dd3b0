// Waiting and setting of the platform's conditions.
#include "core/runtime/condition.h"

#include "core/runtime/detail/wait_deadline.h"

namespace quor {

Condition::~Condition() = default;

void Condition::Wait() {
  std::unique_lock lock(mutex_);
  if (!IsSet()) CallWaitHandlerLocked();
  cv_.wait(lock, [this] { return IsSet(); });
}

bool Condition::WaitFor(WaitInterval interval) {
  if (interval <= WaitInterval::zero()) return IsSet();
  if (interval == kInfiniteWait) {
    Wait();
    return true;
  }
  return WaitSteady(detail::SteadyDeadlineAfter(interval));
}

bool Condition::WaitUntil(WaitDeadline deadline) {
  if (deadline == WaitDeadline::max()) {
    Wait();
    return true;
  }
  return WaitSteady(detail::SteadyDeadlineFor(deadline));
}

bool Condition::WaitSteady(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (!IsSet()) CallWaitHandlerLocked();
  while (!IsSet()) {
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  return IsSet();
}

void Condition::Set() {
  std::unique_lock lock(mutex_);
  if (IsSet()) return;
  set_.store(true, std::memory_order_release);
  // Waiters are woken after the callbacks, also when one of them throws: the flag is set
  // already, so nobody may stay blocked.
  struct WakeWaiters {
    Condition& self;
    ~WakeWaiters() {
      std::lock_guard relock(self.mutex_);
      self.cv_.notify_all();
    }
  } wake{*this};
  DispatchReadyLocked(lock);
}

void ResetCondition::Reset() {
  std::lock_guard lock(mutex_);
  ClearLocked();
}

}  // namespace quor
