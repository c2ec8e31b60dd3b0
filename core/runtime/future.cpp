// The non-template part of promises and futures: the shared state and the misuse errors.
#include "core/runtime/future.h"

#include <system_error>

#include "core/runtime/condition.h"
#include "core/runtime/promise.h"

namespace quor {

namespace {

// Completes the one-shot state shared by a promise and its future. A result is stored under the
// mutex and marked present, and the waitable is set last, so a woken consumer finds the result in
// place.
constexpr wchar_t kInvalidPromiseText[] = L"Попытка использования невалидного объекта Promise";
constexpr wchar_t kInvalidFutureText[] = L"Попытка использования невалидного объекта Future";
constexpr wchar_t kAlreadySatisfiedText[] =
    L"Попытка повторной установки значения для объекта Future";
constexpr wchar_t kBrokenPromiseText[] = L"Не установлен результат для объекта Promise";
constexpr wchar_t kAlreadyRetrievedText[] = L"Попытка повторного получения объекта Future";

}  // namespace

FutureError::FutureError(int code, std::wstring&& details) : Exception(code, std::move(details)) {}

std::vector<const std::type_info*> FutureError::TypeHierarchy() const {
  return AppendType<FutureError>(Exception::TypeHierarchy());
}

namespace detail {

void ThrowPromiseWithoutState() { throw FutureError(kFutureNoState, kInvalidPromiseText); }
void ThrowFutureWithoutState() { throw FutureError(kFutureNoState, kInvalidFutureText); }
void ThrowFutureAlreadyRetrieved() {
  throw FutureError(kFutureAlreadyRetrieved, kAlreadyRetrievedText);
}

void BreakPromise(FutureStateBase& state) noexcept {
  std::exception_ptr error;
  try {
    error = std::make_exception_ptr(FutureError(kFutureBrokenPromise, kBrokenPromiseText));
  } catch (...) {
    // If building the error itself throws, that exception becomes the result, so waiters are still
    // woken.
    error = std::current_exception();
  }
  try {
    // Testing for a result beforehand would race with another producer; the check inside runs
    // under the lock.
    state.SetException(std::move(error));
  } catch (...) {
    // A result arrived in between: the future has it, nothing is lost.
  }
}

}  // namespace detail

// Created up front because GetWaitable dereferences the pointer without a null check.
FutureStateBase::FutureStateBase() : waitable_(std::make_unique<Condition>()) {}

FutureStateBase::~FutureStateBase() = default;

void FutureStateBase::CheckNoResultLocked() const {
  if (has_result_) throw FutureError(kFutureAlreadySatisfied, kAlreadySatisfiedText);
}

void FutureStateBase::SetException(std::exception_ptr exception) {
  std::unique_lock lock(mutex_);
  // Throws before exception_ is touched, so a second call leaves the first result intact.
  CheckNoResultLocked();
  exception_ = std::move(exception);
  CompleteLocked(lock);
}

void FutureStateBase::CompleteLocked(std::unique_lock<std::mutex>& lock) {
  if (!lock.owns_lock())
    throw std::system_error(std::make_error_code(std::errc::operation_not_permitted));
  // A separate flag is needed because exception_ stays null when the result is a value.
  has_result_ = true;
  // The mutex is not recursive: a callback run by Set that calls Exception or TakeValue would
  // deadlock if it were still held.
  lock.unlock();
  waitable_->Set();
}

std::exception_ptr FutureStateBase::Exception() const {
  std::lock_guard lock(mutex_);
  return exception_;
}

}  // namespace quor
