// quor::Future and its shared state: the consumer side of a one-shot channel that carries a value
// or an exception from the producing thread (quor::Promise, promise.h) to the consuming one.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/waitable.h"
#include "core/text/exception.h"

namespace quor {

// Misuse of a promise or a future; the error code tells the kind.
class FutureError : public Exception {
 public:
  FutureError(int code, std::wstring&& details);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// Error codes of quor::FutureError.
enum FutureErrorCode : int {
  kFutureNoState = 0,
  kFutureAlreadySatisfied = 1,
  kFutureBrokenPromise = 2,
  kFutureAlreadyRetrieved = 3,
};

namespace detail {
[[noreturn]] void ThrowPromiseWithoutState();
[[noreturn]] void ThrowFutureWithoutState();
[[noreturn]] void ThrowFutureAlreadyRetrieved();
}  // namespace detail

// The value-independent part of the shared state.
class FutureStateBase {
 public:
  FutureStateBase();
  virtual ~FutureStateBase();
  FutureStateBase(const FutureStateBase&) = delete;
  FutureStateBase& operator=(const FutureStateBase&) = delete;

  // Stores the exception as the result; a second result throws FutureError code 1.
  void SetException(std::exception_ptr exception);
  // Set once a result is present: for ready callbacks and timed waits.
  Waitable& GetWaitable() const { return *waitable_; }
  // The stored exception, or null when the result is a value (or there is none yet).
  std::exception_ptr Exception() const;

 protected:
  // Takes the held lock, marks the result present, releases the lock, then sets the waitable
  // (so its callbacks run outside the state's lock).
  void CompleteLocked(std::unique_lock<std::mutex>& lock);
  // Throws FutureError code 1 when a result is present; the caller holds the lock.
  void CheckNoResultLocked() const;

  mutable std::mutex mutex_;

 private:
  std::unique_ptr<Waitable> waitable_;
  std::exception_ptr exception_;
  bool has_result_ = false;
};

template <class T>
class FutureState : public FutureStateBase {
 public:
  void SetValue(T value) {
    std::unique_lock lock(mutex_);
    CheckNoResultLocked();
    value_.emplace(std::move(value));
    CompleteLocked(lock);
  }

  // Moves the value out; the producer's store is complete once the lock was taken.
  T TakeValue() {
    std::lock_guard lock(mutex_);
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
};

template <class T>
class Promise;

// The consumer side; invalid when default-made, moved from or consumed by Get.
//   Promise<int> p;  Future<int> f = p.GetFuture();  p.SetValue(7);  f.Get() == 7
template <class T>
class Future {
 public:
  Future() noexcept = default;

  bool IsValid() const noexcept { return state_ != nullptr; }

  void Wait() const {
    CheckValid();
    state_->GetWaitable().Wait();
  }

  // Waits for the result and returns the state; rethrows a stored exception. With `consume`
  // the future becomes invalid.
  std::shared_ptr<FutureState<T>> WaitAndGetState(bool consume) {
    CheckValid();
    state_->GetWaitable().Wait();
    std::shared_ptr<FutureState<T>> state = state_;
    if (consume) state_.reset();
    if (std::exception_ptr exception = state->Exception()) std::rethrow_exception(exception);
    return state;
  }

  // Waits, consumes the future and returns the value or rethrows the exception as it was stored.
  T Get() { return WaitAndGetState(true)->TakeValue(); }

  // The state's waitable, for ready callbacks and timed waits.
  Waitable& GetWaitable() const {
    CheckValid();
    return state_->GetWaitable();
  }

 private:
  friend class Promise<T>;
  explicit Future(std::shared_ptr<FutureState<T>> state) noexcept : state_(std::move(state)) {}

  void CheckValid() const {
    if (!state_) detail::ThrowFutureWithoutState();
  }

  std::shared_ptr<FutureState<T>> state_;
};

}  // namespace quor
