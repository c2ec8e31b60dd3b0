// quor::ConditionVariable: a condition variable whose wait a stop request cuts short.
#pragma once

#include <condition_variable>
#include <mutex>

#include "core/runtime/stop_token.h"

namespace quor {

// The caller changes its state under its own lock, then calls NotifyOne/NotifyAll.
//   std::unique_lock lock(m);
//   if (!cv.Wait(lock, token, [&] { return !queue.empty(); })) return;  // stopped
class ConditionVariable {
 public:
  void NotifyOne() {
    std::lock_guard lock(mutex_);
    cv_.notify_one();
  }
  void NotifyAll() {
    std::lock_guard lock(mutex_);
    cv_.notify_all();
  }

  // Waits until the predicate holds (true) or a stop is requested (then the predicate's value).
  // `lock` is an exclusive or shared lock that the caller holds; the predicate always runs
  // under it.
  template <class Lock, class Predicate>
  bool Wait(Lock& lock, const StopToken& token, Predicate predicate) {
    StopCallback wake(token, [this] { NotifyAll(); });
    for (;;) {
      if (predicate()) return true;
      std::unique_lock internal(mutex_);
      if (token.IsStopRequested()) {
        internal.unlock();
        return predicate();
      }
      // Holding the internal mutex until the wait starts means that a notification made after
      // the caller's lock is released cannot be missed.
      lock.unlock();
      cv_.wait(internal);
      internal.unlock();
      lock.lock();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace quor
