// quor::Timer: calls a function on an event loop's thread after an interval that is read again
// at every scheduling, once or repeatedly; it may be started and stopped from any thread, also
// from its own callback.
//   Timer reaper([&] { Reap(); }, Value<long>(SimpleValue<long>{10}), 0);  // every 10 s
//   reaper.Start(loop, false);
#pragma once

#include <functional>
#include <memory>

#include "core/config/cached_option.h"

namespace quor {

class EventLoopService;

class Timer {
 public:
  class Impl;

  // `milliseconds` 0: the interval counts seconds (and must fit in 32 bits); otherwise it counts
  // milliseconds.
  Timer(const std::function<void()>& callback, const Value<long>& interval, int milliseconds);
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  // Stops first: after it returns the callback is not running and will not run.
  ~Timer();

  // Binds the timer to the loop (giving the loop its worker thread when it has none) and
  // schedules the first call; a running timer is cancelled first. In seconds mode an interval
  // beyond 32 bits throws the overflow error of CheckedIntCast. The loop must outlive the
  // timer's binding (until Stop or destruction).
  void Start(EventLoopService& loop, bool singleShot);
  // Cancels a pending call and unbinds the timer; a later Start works again.
  void Stop();

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quor
