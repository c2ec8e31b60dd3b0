// Timers on an event loop: waits on the steady clock, so that a change of the wall clock neither
// fires nor stalls them.
#include "blcore/loops/timer.h"

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>

#include "blcore/loops/detail/event_loop_impl.h"
#include "data/records/strict_conversions.h"

namespace quor {

namespace {

using Clock = std::chrono::steady_clock;

// value × unit_us microseconds after now, kept within the clock's range.
Clock::time_point ExpiryAfter(std::int64_t value, std::int64_t unit_us) {
  const Clock::time_point now = Clock::now();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (value <= 0) return now;
  if (value > kMax / unit_us) return Clock::time_point::max();
  const auto delay = std::chrono::microseconds(value * unit_us);
  if (delay > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + delay;
}

}  // namespace

class Timer::Impl {
 public:
  Impl(const std::function<void()>& callback, const Value<long>& interval, int milliseconds)
      : callback_(callback), interval_(interval), milliseconds_(milliseconds) {}

  void Start(EventLoopService& loop, bool singleShot) {
    std::lock_guard lock(mutex_);
    if (running_) CancelLocked();
    timer_ = std::make_unique<boost::asio::steady_timer>(loop.GetImpl().context);
    loop.GetImpl().EnsureWorker();
    ScheduleLocked(singleShot);
  }

  void Stop() {
    std::lock_guard lock(mutex_);
    CancelLocked();
  }

  std::weak_ptr<Impl> self;

 private:
  void CancelLocked() {
    running_ = false;
    ++generation_;
    if (timer_) {
      timer_->cancel();
      timer_.reset();
    }
  }

  void ScheduleLocked(bool singleShot) {
    if (!timer_) return;
    const long value = *interval_.Get();
    const Clock::time_point expiry = milliseconds_ != 0
                                         ? ExpiryAfter(value, 1000)
                                         : ExpiryAfter(CheckedIntCast(value), 1'000'000);
    timer_->expires_at(expiry);               // cancels a pending wait
    const std::shared_ptr<Impl> alive(self);  // throws std::bad_weak_ptr while being destroyed
    running_ = true;
    singleShot_ = singleShot;
    const std::uint64_t generation = ++generation_;
    timer_->async_wait([weak = self, generation](const boost::system::error_code& error) {
      OnExpiry(weak, generation, error);
    });
  }

  // Runs on the loop's thread. Holds only a weak reference, so a destroyed timer is not touched;
  // the generation tells a wait that was replaced or cancelled after it had already completed.
  static void OnExpiry(const std::weak_ptr<Impl>& weak, std::uint64_t generation,
                       const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted) return;
    const std::shared_ptr<Impl> impl = weak.lock();
    if (!impl) return;
    std::lock_guard lock(impl->mutex_);
    if (!impl->running_ || generation != impl->generation_ || !impl->callback_) return;
    try {
      impl->callback_();
    } catch (...) {
      // A failing callback does not end a repeating timer; the loop logs the failure.
      impl->RescheduleAfter(generation);
      throw;
    }
    impl->RescheduleAfter(generation);
  }

  void RescheduleAfter(std::uint64_t generation) {
    // A callback that restarted or stopped its own timer has decided already.
    if (!singleShot_ && running_ && generation == generation_) ScheduleLocked(false);
  }

  std::unique_ptr<boost::asio::steady_timer> timer_;
  bool running_ = false;
  bool singleShot_ = false;
  std::recursive_mutex mutex_;  // a callback may start or stop its own timer
  std::function<void()> callback_;
  Value<long> interval_;
  int milliseconds_;
  std::uint64_t generation_ = 0;
};

Timer::Timer(const std::function<void()>& callback, const Value<long>& interval, int milliseconds)
    : impl_(std::make_shared<Impl>(callback, interval, milliseconds)) {
  impl_->self = impl_;
}

Timer::~Timer() {
  if (impl_) impl_->Stop();
}

void Timer::Start(EventLoopService& loop, bool singleShot) { impl_->Start(loop, singleShot); }

void Timer::Stop() { impl_->Stop(); }

}  // namespace quor
