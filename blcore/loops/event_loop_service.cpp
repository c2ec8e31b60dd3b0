// The event loop's worker thread, its stop and its fork hooks.
#include "blcore/loops/event_loop_service.h"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "blcore/loops/detail/event_loop_impl.h"
#include "blcore/loops/detail/join_itself.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/format.h"

namespace quor {

namespace {

constexpr wchar_t kHandlerFailedText[] = L"Ошибка при обработке события в цикле %1%: %2%";
constexpr wchar_t kUnknownErrorText[] = L"неизвестная ошибка";

bool IsCurrentThread(const Thread& thread) {
  return pthread_equal(thread.GetId(), pthread_self()) != 0;
}

}  // namespace

EventLoopService::Impl::Impl(std::wstring loop_name) : name(std::move(loop_name)) {}

EventLoopService::Impl::~Impl() {
  try {
    Stop();
  } catch (const std::system_error&) {
    // Destroyed by a handler of its own loop: the worker cannot be joined from itself.
    std::lock_guard lock(mutex_);
    if (thread_) thread_->Detach();
  }
}

void EventLoopService::Impl::Stop() {
  std::unique_ptr<Thread> worker;
  {
    std::lock_guard lock(mutex_);
    if (thread_) thread_->RequestStop();
    work_.reset();
    context.stop();
    if (!thread_) return;
    if (IsCurrentThread(*thread_)) blcore::detail::ThrowJoinItself();
    worker = std::move(thread_);
  }
  // Joined outside the lock: a handler that is still finishing may start a timer.
  worker->Join();
}

void EventLoopService::Impl::EnsureWorker() {
  std::lock_guard lock(mutex_);
  // During a fork the worker is parked; the after-fork hooks decide about a new one.
  if (thread_) return;
  if (forking_) {
    parked_ = true;
  } else {
    StartWorkerLocked();
  }
}

bool EventLoopService::Impl::HasWorker() {
  std::lock_guard lock(mutex_);
  return thread_ != nullptr;
}

void EventLoopService::Impl::StartWorkerLocked() {
  if (context.stopped()) context.restart();
  if (!work_) work_.emplace(boost::asio::make_work_guard(context));
  thread_ = std::make_unique<Thread>(name, [this] { RunLoop(); });
}

void EventLoopService::Impl::RunLoop() {
  for (;;) {
    try {
      context.run();
      return;
    } catch (...) {
      // A failing handler must not end the loop that every other timer on it relies on.
      LogError(
          Format(kHandlerFailedText, name, DescribeCurrentException().value_or(kUnknownErrorText)));
    }
  }
}

void EventLoopService::Impl::BeforeFork() {
  std::unique_ptr<Thread> worker;
  {
    std::lock_guard lock(mutex_);
    forking_ = true;
    parked_ = false;
    if (thread_ && !IsCurrentThread(*thread_)) {
      context.stop();
      worker = std::move(thread_);
    }
  }
  // Joined without the lock: the worker may be starting a timer in a handler just now.
  if (worker) worker->Join();
  mutex_.lock();  // held across the fork, released by the after-fork hooks
  parked_ = parked_ || worker != nullptr;
  context.notify_fork(boost::asio::io_context::fork_prepare);
}

void EventLoopService::Impl::AfterForkInParent() {
  context.notify_fork(boost::asio::io_context::fork_parent);
  forking_ = false;
  if (parked_) StartWorkerLocked();
  parked_ = false;
  mutex_.unlock();
}

void EventLoopService::Impl::AfterForkInChild() {
  context.notify_fork(boost::asio::io_context::fork_child);
  if (parked_) {
    // The child keeps its timers; the next timer start gives the loop a worker again.
    context.restart();
    work_.reset();
  }
  forking_ = false;
  parked_ = false;
  mutex_.unlock();
}

EventLoopService::EventLoopService(std::wstring name)
    : impl_(std::make_unique<Impl>(std::move(name))) {}

EventLoopService::~EventLoopService() = default;

const std::wstring& EventLoopService::Name() const noexcept { return impl_->name; }

void EventLoopService::Stop() { impl_->Stop(); }

bool EventLoopService::HasWorker() const { return impl_->HasWorker(); }

}  // namespace quor
