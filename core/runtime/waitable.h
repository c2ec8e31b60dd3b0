// quor::Waitable: an object one can wait on that also runs registered "ready" callbacks when it
// becomes set. Conditions, futures and thread completion are built on it.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace quor {

// Intervals and deadlines of every wait. A wall-clock deadline is turned into a monotonic one
// once, when the wait starts, so a later clock change does not move it.
using WaitInterval = std::chrono::nanoseconds;
using WaitDeadline = std::chrono::system_clock::time_point;

// Waits "forever" when passed as an interval or a deadline.
inline constexpr WaitInterval kInfiniteWait = WaitInterval::max();

class Waitable {
 public:
  using Callback = std::function<void()>;
  struct ReadyCallbackEntry;
  // A weak handle; an empty handle means that nothing is registered.
  using ReadyCallbackHandle = std::weak_ptr<ReadyCallbackEntry>;

  Waitable() = default;
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;

  // True when the set state, once reached, is never left: callbacks then run once and are
  // dropped; otherwise they stay registered and run at every Set.
  virtual bool IsReadyFinal() const { return true; }
  virtual ~Waitable();

  virtual void Wait() = 0;
  // True when set within the interval; a zero or negative interval only tests.
  virtual bool WaitFor(WaitInterval interval) = 0;
  virtual bool WaitUntil(WaitDeadline deadline) = 0;

  // Registers a callback to run (on the thread that calls Set) when this becomes set. On a set
  // final waitable the callback runs at once on the calling thread and the handle is empty.
  //   auto h = cond.AddReadyCallback([] { ... });  ...  cond.RemoveReadyCallback(h);
  virtual ReadyCallbackHandle AddReadyCallback(Callback callback);
  // After it returns the callback is not running on another thread and will not run again;
  // a callback may remove itself while it runs.
  virtual void RemoveReadyCallback(const ReadyCallbackHandle& handle);
  // Called (under the waitable's lock) when somebody starts to wait or registers a callback
  // while this is not set; it must not call back into this waitable.
  virtual void SetWaitHandler(Callback handler);
  virtual void Set();
  virtual bool IsSet() const = 0;

 protected:
  // Calls the wait handler when there is one; the caller holds mutex_.
  void CallWaitHandlerLocked();
  // Runs the ready callbacks; entered with `lock` held on mutex_, returns with it released.
  void DispatchReadyLocked(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;

 private:
  using EntryList = std::list<std::shared_ptr<ReadyCallbackEntry>>;

  Callback wait_handler_;
  EntryList callbacks_;
};

}  // namespace quor
