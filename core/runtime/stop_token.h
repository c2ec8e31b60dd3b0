// Cooperative cancellation: stop sources and tokens, stop callbacks, linked sources, the liveness
// token that lets a callback reach an object it does not own, and the "interrupted" exception.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/runtime/waitable.h"
#include "core/text/exception.h"

namespace quor {

// Ends a task whose stop was requested; thread bodies treat it as an orderly end.
class ExecutionInterruptedException : public WarningException {
 public:
  ExecutionInterruptedException(int code, std::wstring&& details);
  explicit ExecutionInterruptedException(std::wstring&& details);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// The details text of the exception that ends an interrupted task.
inline constexpr wchar_t kExecutionInterruptedText[] = L"Задача была прервана";

namespace detail {
class UseCountGuard;
}  // namespace detail

// Lets a callback reach an object it does not own: the callback takes a UseCountGuard on a weak
// pointer, and the object's destruction calls MarkDeadAndWait, which waits for engaged guards
// and makes later guards disengaged.
class StillAlive {
 public:
  void MarkDeadAndWait();

 private:
  friend class detail::UseCountGuard;
  std::int64_t use_count_ = 0;
  std::mutex mutex_;
  std::condition_variable released_;
  bool alive_ = true;
};

namespace detail {

class StopState;

// Scoped use of an object guarded by quor::StillAlive; engaged while the object is alive.
//   UseCountGuard guard(weak_alive);  if (guard) object->Touch();
class UseCountGuard {
 public:
  explicit UseCountGuard(const std::weak_ptr<StillAlive>& alive);
  ~UseCountGuard();
  UseCountGuard(const UseCountGuard&) = delete;
  UseCountGuard& operator=(const UseCountGuard&) = delete;
  explicit operator bool() const noexcept { return engaged_; }

 private:
  std::shared_ptr<StillAlive> alive_;
  bool engaged_ = false;
};

}  // namespace detail

class StopSource;

// A copyable view of a stop state; an empty token never reports a stop.
class StopToken {
 public:
  StopToken() noexcept = default;

  bool IsStopRequested() const;
  // Throws ExecutionInterruptedException ("Задача была прервана") after a stop request.
  void ThrowIfStopRequested() const;
  // Sleeps the interval unless a stop is requested first; a stop before or during the sleep
  // ends it with ExecutionInterruptedException.
  void SleepFor(WaitInterval interval) const;
  // The condition that is set by the stop request; null for an empty token.
  Waitable* StopWaitable() const;
  bool HasState() const noexcept { return state_ != nullptr; }

 private:
  friend class StopSource;
  friend class StopCallback;
  friend StopSource MakeLinkedStopSource(std::span<const StopToken> tokens);
  explicit StopToken(std::shared_ptr<detail::StopState> state) noexcept
      : state_(std::move(state)) {}

  std::shared_ptr<detail::StopState> state_;
};

// The owner side: requests the stop that its tokens observe.
//   StopSource source;  worker(source.GetToken());  source.RequestStop();
class StopSource {
 public:
  StopSource();
  // A source without a state, as inside an empty quor::Thread; requests do nothing.
  explicit StopSource(std::nullptr_t) noexcept {}

  // Runs the stop callbacks on this thread, then wakes the waiters; repeated requests do nothing.
  void RequestStop();
  bool IsStopRequested() const;
  StopToken GetToken() const { return StopToken(state_); }
  bool HasState() const noexcept { return state_ != nullptr; }

 private:
  friend StopSource MakeLinkedStopSource(std::span<const StopToken> tokens);
  explicit StopSource(std::shared_ptr<detail::StopState> state) noexcept
      : state_(std::move(state)) {}

  std::shared_ptr<detail::StopState> state_;
};

// Runs a callback on the thread that requests the stop (at once when the stop was requested
// already); after the destructor returns the callback is neither running nor called again.
class StopCallback {
 public:
  StopCallback(StopToken token, std::function<void()> callback);
  StopCallback(StopCallback&& other) noexcept;
  StopCallback& operator=(StopCallback&& other) noexcept;
  StopCallback(const StopCallback&) = delete;
  StopCallback& operator=(const StopCallback&) = delete;
  ~StopCallback();

  // Unregisters now, as the destructor does.
  void Reset();

 private:
  StopToken token_;
  Waitable::ReadyCallbackHandle handle_;
};

// A source that is stopped by its own request or by a stop of any of the tokens; stopping it
// does not stop them. A token that is stopped already stops it before it is returned.
StopSource MakeLinkedStopSource(std::span<const StopToken> tokens);
StopSource MakeLinkedStopSource(const StopToken& token);

// Sleeps like token.SleepFor(interval).
void SleepFor(WaitInterval interval, const StopToken& token);

}  // namespace quor
