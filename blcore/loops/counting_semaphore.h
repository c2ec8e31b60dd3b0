// quor::CountingSemaphore: a counter up to a maximum whose Acquire waits, with or without a
// deadline, while it is 0; a release wakes waiters in arrival order before it adds to the count.
//   CountingSemaphore slots(0, 10);  slots.Release(2);  slots.Acquire();  // count 1
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace quor {

class DateTime;
class ResetCondition;

class CountingSemaphore {
 public:
  // Internal errors: "Максимальное значение счётчика семафора не может быть нулевым!" for a
  // maximum of 0, "Начальное значение счётчика семафора не может превышать максимальное!" for an
  // initial count above it.
  CountingSemaphore(std::uint64_t initial, std::uint64_t maximum);
  CountingSemaphore(const CountingSemaphore&) = delete;
  CountingSemaphore& operator=(const CountingSemaphore&) = delete;
  // Waiters still waiting are released from the list without being woken.
  ~CountingSemaphore();

  // Wakes up to n waiters and adds the rest to the count. n above the maximum, or more than the
  // count has room for, is refused with an internal error and changes nothing.
  void Release(std::uint64_t n);
  void Release() { Release(1); }
  // Takes one unit, waiting for it until the deadline (a local date-time; null: no limit).
  // False when the deadline passed first; no waiter is left behind then.
  bool Acquire(const DateTime* deadline);
  bool Acquire() { return Acquire(nullptr); }

  std::uint64_t Count() const;
  std::uint64_t Maximum() const noexcept { return maximum_; }
  std::size_t WaiterCount() const;

 private:
  const std::uint64_t maximum_;
  std::uint64_t count_;
  std::list<std::shared_ptr<ResetCondition>> waiters_;
  mutable std::mutex mutex_;
};

}  // namespace quor
