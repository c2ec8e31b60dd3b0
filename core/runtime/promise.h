// quor::Promise: the producer side of a one-shot value-or-exception channel (see future.h).
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "core/runtime/future.h"

namespace quor {

namespace detail {
// Stores the "no result" error into a state that has no result yet; never throws.
void BreakPromise(FutureStateBase& state) noexcept;
}  // namespace detail

// A promise destroyed without a result hands FutureError code 2 to its future.
//   Promise<std::wstring> p;  auto f = p.GetFuture();
//   std::thread([p = std::move(p)]() mutable { p.SetValue(L"done"); }).detach();
template <class T>
class Promise {
 public:
  Promise() : state_(std::make_shared<FutureState<T>>()) {}
  Promise(Promise&& other) noexcept
      : state_(std::move(other.state_)), retrieved_(other.retrieved_.load()) {}
  Promise& operator=(Promise&& other) noexcept {
    if (this != &other) {
      Release();
      state_ = std::move(other.state_);
      retrieved_.store(other.retrieved_.load());
    }
    return *this;
  }
  Promise(const Promise&) = delete;
  Promise& operator=(const Promise&) = delete;
  ~Promise() { Release(); }

  // A second call throws FutureError code 3; the first future stays usable.
  Future<T> GetFuture() {
    CheckValid();
    if (retrieved_.exchange(true)) detail::ThrowFutureAlreadyRetrieved();
    return Future<T>(state_);
  }

  void SetValue(T value) {
    CheckValid();
    state_->SetValue(std::move(value));
  }

  void SetException(std::exception_ptr exception) {
    CheckValid();
    state_->SetException(std::move(exception));
  }

 private:
  void CheckValid() const {
    if (!state_) detail::ThrowPromiseWithoutState();
  }

  void Release() noexcept {
    if (state_ && !state_->GetWaitable().IsSet()) detail::BreakPromise(*state_);
    state_.reset();
  }

  std::shared_ptr<FutureState<T>> state_;
  std::atomic<bool> retrieved_{false};
};

}  // namespace quor
