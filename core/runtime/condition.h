// One-shot and resettable events built on quor::Waitable: quor::Condition stays set once set,
// quor::ResetCondition can be reset and set again.
#pragma once

#include <atomic>
#include <condition_variable>

#include "core/runtime/waitable.h"

namespace quor {

// A one-shot event: Set wakes every waiter and runs every ready callback exactly once.
//   Condition done;  std::thread t([&] { work(); done.Set(); });  done.Wait();
class Condition : public Waitable {
 public:
  Condition() = default;
  ~Condition() override;

  void Wait() override;
  bool WaitFor(WaitInterval interval) override;
  bool WaitUntil(WaitDeadline deadline) override;
  // Setting a set condition runs nothing and wakes nobody. Callbacks run before the waiters wake.
  void Set() override;
  bool IsSet() const override { return set_.load(std::memory_order_acquire); }

 protected:
  // Clears the flag; only resettable conditions offer it.
  void ClearLocked() { set_.store(false, std::memory_order_release); }

 private:
  bool WaitSteady(std::chrono::steady_clock::time_point deadline);

  std::atomic<bool> set_{false};
  std::condition_variable cv_;
};

// An event that Reset returns to clear. Its ready callbacks stay registered and run again at
// every Set; a callback added while it is set runs once at once.
class ResetCondition : public Condition {
 public:
  bool IsReadyFinal() const override { return false; }
  void Reset();
};

}  // namespace quor
