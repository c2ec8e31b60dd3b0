// The counting semaphore: the count and the waiter list change under one mutex, and nobody waits
// while holding it.
#include "blcore/loops/counting_semaphore.h"

#include <algorithm>
#include <exception>

#include "core/runtime/condition.h"
#include "core/text/internal_error.h"
#include "core/text/internal_error_format.h"
#include "core/values/date_time.h"

namespace quor {

namespace {

// Hands out units either from a count or directly to waiting callers. Acquire takes from the count
// or, when it is 0, queues a condition of its own and sleeps on it; Release sets the oldest
// conditions first and adds only what is left. The count is therefore above 0 only while the
// waiter list is empty.
constexpr wchar_t kZeroMaximumText[] =
    L"Максимальное значение счётчика семафора не может быть нулевым!";
constexpr wchar_t kInitialAboveMaximumText[] =
    L"Начальное значение счётчика семафора не может превышать максимальное!";
constexpr wchar_t kIncrementAboveMaximumText[] =
    L"Значение инкремента счётчика семафора не может превышать максимальное!";
constexpr wchar_t kOverflowText[] =
    L"Попытка переполнить счётчик семафора: инкремент=%1% текущее=%2% максимальное=%3%.";

}  // namespace

CountingSemaphore::CountingSemaphore(std::uint64_t initial, std::uint64_t maximum)
    : maximum_(maximum), count_(initial) {
  if (maximum == 0) ThrowInternalError(kZeroMaximumText);
  if (initial > maximum) ThrowInternalError(kInitialAboveMaximumText);
}

CountingSemaphore::~CountingSemaphore() = default;

void CountingSemaphore::Release(std::uint64_t n) {
  if (n == 0) return;
  if (n > maximum_) ThrowInternalError(kIncrementAboveMaximumText);
  std::exception_ptr first_failure;
  {
    std::lock_guard lock(mutex_);
    // Subtracting avoids the wrap that count_ + n could cause: with maximum 10 and count 9, n = 2
    // is refused because 1 < 2.
    if (maximum_ - count_ < n) ThrowInternalErrorFormat(kOverflowText, n, count_, maximum_);
    while (!waiters_.empty() && n > 0) {
      try {
        waiters_.front()->Set();
      } catch (...) {
        // The first failure is kept until the end, so the other waiters are still woken and the
        // count is still updated.
        if (!first_failure) first_failure = std::current_exception();
      }
      waiters_.pop_front();
      --n;
    }
    // With two waiters and n = 5, two units go to them and the count rises from 0 to 3.
    count_ += n;
  }
  if (first_failure) std::rethrow_exception(first_failure);
}

bool CountingSemaphore::Acquire(const DateTime* deadline) {
  auto waiter = std::make_shared<ResetCondition>();
  {
    std::lock_guard lock(mutex_);
    if (count_ > 0) {
      --count_;
      return true;
    }
    // Queued under the same lock as the check of count_, so no release can slip in between unseen.
    waiters_.push_back(waiter);
  }
  if (deadline == nullptr || deadline->IsPosInfinity()) {
    waiter->Wait();
    return true;
  }
  const std::int64_t left_us =
      deadline->IsSpecial() ? 0 : (*deadline - DateTime::Now()).TotalMicroseconds();
  // A deadline already past is clamped to a wait of 0.
  if (waiter->WaitFor(std::chrono::microseconds(std::max<std::int64_t>(left_us, 0)))) return true;
  std::lock_guard lock(mutex_);
  // A release may have chosen this waiter after the wait ended: then the unit is taken.
  auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
  if (it != waiters_.end()) waiters_.erase(it);
  return waiter->IsSet();
}

std::uint64_t CountingSemaphore::Count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::size_t CountingSemaphore::WaiterCount() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace quor
