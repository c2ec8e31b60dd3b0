// Fiber junctions: the plain and the scheduler thread bodies, the pull loop of their fibers and
// the hand-over of commands that Stop can cut off.
#include "blcore/fibers/fiber_junction.h"

#include <exception>
#include <string>
#include <utility>

#include "blcore/fibers/fiber.h"
#include "core/runtime/thread.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/internal_error_format.h"

namespace quor::fiber::junction {

namespace {

// Runs queued commands on one thread per junction, either straight from a loop or inside fibers
// that a registered scheduler resumes. On both paths a command goes from the queue's Pop through
// ExecuteCommand to RunCommand. The stop flags are guarded by mutex_, which is released before a
// command runs. Stop sets stopping_ and closes the queue under one lock, so a waiting Pop returns,
// ExecuteCommand answers false and the thread can be joined.
constexpr wchar_t kSchedulerName[] = L"template";
constexpr wchar_t kNoSchedulerText[] = L"Планировщик корутин с именем %1% не зарегистрирован";
constexpr wchar_t kPlainThreadName[] = L"Junction";
constexpr wchar_t kSchedulerThreadName[] = L"JunctionWithScheduler";
constexpr wchar_t kCommandFailedText[] = L"Ошибка при выполнении команды узла корутин: %1%";
constexpr wchar_t kUnknownErrorText[] = L"неизвестная ошибка";

// The catch keeps one failed command from ending the loop, and lets ExecuteCommand lower the busy
// count after a failure too.
void RunCommand(CommandBase& command) noexcept {
  try {
    command.Execute();
  } catch (...) {
    LogError(Format(kCommandFailedText, DescribeCurrentException().value_or(kUnknownErrorText)));
  }
}

}  // namespace

Junction::Junction(std::shared_ptr<JunctionCommandQueue> queue, unsigned long maxFibers,
                   bool withScheduler, bool schedulerOption)
    : queue_(std::move(queue)) {
  if (withScheduler) {
    // Exists only with a scheduler: ExecuteCommand counts a command only when this pointer is set,
    // and BusyFibers answers 0 without it.
    busyFibers_ = std::make_shared<SchedulerBusyFiberCounter>();
    SchedulerFactory factory = FindScheduler(kSchedulerName);
    if (!factory) ThrowInternalErrorFormat(kNoSchedulerText, kSchedulerName);
    scheduler_ = factory([this] { return PullOnce(); }, maxFibers, schedulerOption);
    hasScheduler_ = scheduler_ != nullptr;
    if (!hasScheduler_) std::terminate();  // a scheduler thread without a scheduler
  }
  {
    // The body starts by taking the mutex, so it sees threadId_ written.
    std::lock_guard lock(mutex_);
    if (withScheduler) {
      thread_ = std::thread([this] { SchedulerBody(); });
    } else {
      thread_ = std::thread([this] { PlainBody(); });
    }
    threadId_ = thread_.native_handle();
  }
  queue_->OnJunctionCreated(*this);
}

Junction::~Junction() {
  Stop();
  if (thread_.joinable()) std::terminate();
}

void Junction::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || stopping_) return;
    stopping_ = true;
    queue_->Close();
  }
  stoppingChanged_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  stopped_ = true;
  // Destroyed only after the join, because SchedulerBody uses scheduler_ without the lock until it
  // returns.
  scheduler_.reset();
}

bool Junction::IsJunctionThread() const noexcept {
  return pthread_equal(threadId_, pthread_self()) != 0;
}

std::uint64_t Junction::BusyFibers() const noexcept {
  return busyFibers_ ? busyFibers_->value.load(std::memory_order_relaxed) : 0;
}

bool Junction::MayWaitInFiber() {
  std::lock_guard lock(mutex_);
  if (!hasScheduler_) return false;
  const Fiber* fiber = Fiber::Current();
  if (fiber == nullptr) return true;
  // waitFlagSelect picks which flag decides: with select true, A false and B true the answer is
  // false; with select false it is true.
  return fiber->waitFlagSelect ? fiber->waitFlagA : fiber->waitFlagB;
}

void Junction::PlainBody() {
  SetCurrentThreadName(kPlainThreadName);
  { std::lock_guard started(mutex_); }
  for (;;) {
    std::shared_ptr<CommandBase> command = queue_->Pop();
    if (!command) {
      // A pop gives none only once the queue is closed: wait for this junction's own stop
      // instead of asking the closed queue again and again.
      std::unique_lock lock(mutex_);
      stoppingChanged_.wait(lock, [this] { return stopping_; });
      return;
    }
    const bool more = ExecuteCommand(command);
    command.reset();
    if (!more) return;
  }
}

void Junction::SchedulerBody() {
  SetCurrentThreadName(kSchedulerThreadName);
  { std::lock_guard started(mutex_); }
  for (;;) {
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      stopping = stopping_;
    }
    // The remaining fibers are stepped to their end, not abandoned: the next pull of each gets
    // false from ExecuteCommand, which ends its body.
    if (stopping) {
      while (scheduler_->HasFibers()) scheduler_->Step();
      return;
    }
    scheduler_->Step();
  }
}

bool Junction::PullOnce() {
  Fiber* fiber = Fiber::Current();
  // Pop blocks the whole thread, so on an empty queue the other fibers get a turn first. A stop
  // request is looked at only after this yield, not while commands are queued.
  if (queue_->Size() == 0) {
    if (fiber != nullptr) fiber->waitingForCommands = true;
    YieldCurrentFiber();
    if (fiber != nullptr && fiber->stopRequested) {
      fiber->waitingForCommands = false;
      return false;
    }
  }
  std::shared_ptr<CommandBase> command = queue_->Pop();
  if (fiber != nullptr) fiber->waitingForCommands = false;
  return ExecuteCommand(command);
}

bool Junction::ExecuteCommand(const std::shared_ptr<CommandBase>& command) {
  std::unique_lock lock(mutex_);
  // A command popped just before the stop is dropped here unrun.
  if (stopping_) return false;
  if (!command || command->state.load() == CommandBase::kCancelled) return true;
  command->SetState(CommandBase::kTaken);
  if (!busyFibers_) {
    lock.unlock();
    RunCommand(*command);
    return true;
  }
  busyFibers_->value.fetch_add(1);
  // Unlocked before the run, since a command that calls MayWaitInFiber takes this non-recursive
  // mutex itself.
  lock.unlock();
  RunCommand(*command);
  busyFibers_->value.fetch_sub(1);
  return true;
}

}  // namespace quor::fiber::junction
