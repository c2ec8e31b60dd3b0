// Fibers on Boost.Context, the base scheduler step, the scheduler registry, the yield service,
// the switch hooks and the fiber logger.
#include "blcore/fibers/fiber.h"

#include <algorithm>
#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <map>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "core/log/log_level.h"
#include "core/log/log_pipeline.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/runtime/stack_switch_annotations.h"

namespace quor::fiber {

namespace ctx = boost::context;

namespace {

constexpr wchar_t kFiberFailedText[] = L"Необработанное исключение в волокне: %1%";
constexpr wchar_t kUnknownErrorText[] = L"неизвестная ошибка";

Fiber*& CurrentSlot() noexcept {
  thread_local Fiber* current = nullptr;
  return current;
}

struct SchedulerRegistry {
  std::mutex mutex;
  std::map<std::wstring, SchedulerFactory> factories;
};

SchedulerRegistry& Schedulers() {
  static SchedulerRegistry registry;
  return registry;
}

struct HookList {
  std::shared_mutex mutex;
  std::vector<ISwitchHook*> hooks;
};

HookList& Hooks() {
  static HookList list;
  return list;
}

template <class Call>
void ForEachHook(Call call) {
  HookList& list = Hooks();
  std::shared_lock lock(list.mutex);
  for (ISwitchHook* hook : list.hooks) call(*hook);
}

bool NotLaterThanNow(const DateTime& deadline) { return !(DateTime::Now() < deadline); }

void WriteFiberRecord(std::int32_t code, const std::wstring& text, const log::TimeStamp& stamp,
                      const log::TimeStamp* start) {
  log::LogRecordPtr record;
  log::MakeRecord(record, logging::kLevelDebug, stamp, text);
  if (!record) return;
  log::SetRecordExtra(record, code);
  if (start != nullptr) record->SetDurationFromStart(*start);
  log::WriteRecord(std::move(record));
}

}  // namespace

// ---- Fiber

// AddressSanitizer is told of every switch between stacks (the calls compile to nothing in other
// builds): otherwise an exception thrown on a fiber's stack, the forced unwind above all, is taken
// for a write far past the thread's own stack. A switch is a start on the leaving side and a
// finish on the arriving side.
namespace {

using stack_switch::FinishSwitch;
using stack_switch::StartSwitch;

}  // namespace

struct Fiber::Contexts {
  ctx::fiber own;     // the fiber's suspended context; empty once its body has returned
  ctx::fiber caller;  // while the fiber runs: where Suspend goes back to
  // Stack bounds of the fiber and of whoever last switched into it, for the sanitizer.
  const void* stackBottom = nullptr;
  std::size_t stackSize = 0;
  const void* callerBottom = nullptr;
  std::size_t callerSize = 0;
  void* makingFakeStack = nullptr;
  void* fakeStack = nullptr;  // the fiber's own fake stack while it is suspended
  bool started = false;
  bool cancelled = false;  // destroyed before it ever ran: its body is skipped
};

namespace {

// A guarded stack whose bounds are noted. Making a fiber visits its stack once (Boost.Context
// sets up its first frame there), so the allocation also starts that switch.
class RecordedStack {
 public:
  RecordedStack(Fiber::Contexts& contexts, std::size_t size) : contexts_(contexts), size_(size) {}
  ctx::stack_context allocate() {
    ctx::stack_context stack = ctx::protected_fixedsize_stack(size_).allocate();
    contexts_.stackBottom = static_cast<const char*>(stack.sp) - stack.size;
    contexts_.stackSize = stack.size;
    StartSwitch(&contexts_.makingFakeStack, contexts_.stackBottom, contexts_.stackSize);
    return stack;
  }
  void deallocate(ctx::stack_context& stack) noexcept {
    ctx::protected_fixedsize_stack(size_).deallocate(stack);
  }

 private:
  Fiber::Contexts& contexts_;
  std::size_t size_;
};

}  // namespace

// The fiber's entry: runs the body (unless the fiber is destroyed before it ever ran) and hands
// back where to go when it ends.
ctx::fiber RunFiber(Fiber::Contexts& c, std::function<void()>& body, ctx::fiber&& caller) {
  FinishSwitch(nullptr, &c.callerBottom, &c.callerSize);
  c.started = true;
  c.caller = std::move(caller);
  if (!c.cancelled) {
    try {
      body();
    } catch (const ctx::detail::forced_unwind&) {
      // The fiber is being destroyed: Boost.Context unwinds its stack with this exception,
      // raised where the fiber was suspended, before that switch could finish.
      FinishSwitch(c.fakeStack, &c.callerBottom, &c.callerSize);
      StartSwitch(nullptr, c.callerBottom, c.callerSize);
      throw;
    } catch (...) {
      LogError(Format(kFiberFailedText, DescribeCurrentException().value_or(kUnknownErrorText)));
    }
  }
  StartSwitch(nullptr, c.callerBottom, c.callerSize);  // leaving for good
  return std::move(c.caller);
}

Fiber::Fiber(std::function<void()> body, std::size_t stackSize)
    : contexts_(std::make_unique<Contexts>()) {
  Contexts& c = *contexts_;
  c.own = ctx::fiber(std::allocator_arg, RecordedStack(c, stackSize),
                     [&c, body = std::move(body)](ctx::fiber&& caller) mutable {
                       return RunFiber(c, body, std::move(caller));
                     });
  // Making the fiber only visited it and came back without a switch of its own: a switch onto
  // this very stack puts this thread's own bounds back.
  const void* ownBottom = nullptr;
  std::size_t ownSize = 0;
  FinishSwitch(c.makingFakeStack, &ownBottom, &ownSize);
  void* ownFakeStack = nullptr;
  StartSwitch(&ownFakeStack, ownBottom, ownSize);
  FinishSwitch(ownFakeStack, nullptr, nullptr);
}

Fiber::~Fiber() {
  if (!contexts_->own) return;
  void* fakeStack = nullptr;
  if (!contexts_->started) {
    // A fiber that never ran is let in once to end at once: unwinding it would raise the forced
    // unwind inside Boost.Context's entry, where the sanitizer's switch could not be finished.
    contexts_->cancelled = true;
    StartSwitch(&fakeStack, contexts_->stackBottom, contexts_->stackSize);
    contexts_->own = std::move(contexts_->own).resume();
    FinishSwitch(fakeStack, nullptr, nullptr);
    return;
  }
  // Destroying a suspended fiber raises the forced unwind at its suspension point; control comes
  // back here once every destructor on its stack has run.
  ctx::fiber suspended = std::move(contexts_->own);
  StartSwitch(&fakeStack, contexts_->stackBottom, contexts_->stackSize);
  suspended = {};
  FinishSwitch(fakeStack, nullptr, nullptr);
}

bool Fiber::IsAlive() const noexcept { return static_cast<bool>(contexts_->own); }

void Fiber::Resume() {
  Fiber*& current = CurrentSlot();
  previous = current;
  current = this;
  ForEachHook([this](ISwitchHook& hook) { hook.Enter(*this); });
  if (logger) logger->OnResume(*this);
  void* fakeStack = nullptr;
  StartSwitch(&fakeStack, contexts_->stackBottom, contexts_->stackSize);
  contexts_->own = std::move(contexts_->own).resume();
  FinishSwitch(fakeStack, nullptr, nullptr);
  ForEachHook([this](ISwitchHook& hook) { hook.Leave(*this); });
  if (logger) logger->OnSuspend(*this);
  CurrentSlot() = previous;
}

void Fiber::Suspend() {
  Contexts& c = *contexts_;
  StartSwitch(&c.fakeStack, c.callerBottom, c.callerSize);
  c.caller = std::move(c.caller).resume();
  FinishSwitch(c.fakeStack, &c.callerBottom, &c.callerSize);
}

bool Fiber::IsDue() const {
  if (waitable) return waitable->IsSet() || (hasDeadline && NotLaterThanNow(deadline));
  return !hasDeadline || NotLaterThanNow(deadline);
}

Fiber* Fiber::Current() noexcept { return CurrentSlot(); }

// ---- Logger

Fiber::Logger::Logger(Texts texts) : texts_(std::move(texts)) {}

Fiber::Logger::~Logger() {
  std::unique_lock lock(mutex_);
  DropSubscriptionLocked();
}

void Fiber::Logger::DropSubscriptionLocked() {
  std::shared_ptr<Waitable> waitable = std::move(subscribed_);
  const Waitable::ReadyCallbackHandle handle = subscription_;
  subscription_.reset();
  if (!waitable) return;
  // The callback takes the mutex: remove it without holding the mutex, or a running callback
  // would never finish.
  mutex_.unlock();
  waitable->RemoveReadyCallback(handle);
  mutex_.lock();
}

void Fiber::Logger::OnResume(Fiber& fiber) {
  (void)fiber;
  std::unique_lock lock(mutex_);
  DropSubscriptionLocked();
  WriteReadyLocked(nullptr);
  WriteFiberRecord(kResumedCode, texts_.resumed, log::CurrentTimeStamp(), nullptr);
}

void Fiber::Logger::OnSuspend(Fiber& fiber) {
  const log::TimeStamp stamp = log::CurrentTimeStamp();
  if (!fiber.IsAlive()) {
    WriteFiberRecord(kSuspendedCode, texts_.suspended, stamp, nullptr);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    suspendedAt_ = stamp;
  }
  WriteFiberRecord(kSuspendedCode, texts_.suspended, stamp, nullptr);
  SetReadyHook(fiber);
}

void Fiber::Logger::SetReadyHook(Fiber& fiber) {
  std::unique_lock lock(mutex_);
  DropSubscriptionLocked();
  readyPending_ = true;
  readyDeadline_ = fiber.hasDeadline ? std::optional<DateTime>(fiber.deadline) : std::nullopt;
  if (fiber.waitable) {
    std::shared_ptr<Waitable> waitable = fiber.waitable;
    lock.unlock();
    // A waitable that is set already calls back at once, on this thread.
    const Waitable::ReadyCallbackHandle handle = waitable->AddReadyCallback([this] {
      std::lock_guard ready(mutex_);
      WriteReadyLocked(nullptr);
    });
    lock.lock();
    subscribed_ = std::move(waitable);
    subscription_ = handle;
    return;
  }
  if (!fiber.hasDeadline || NotLaterThanNow(fiber.deadline)) WriteReadyLocked(&fiber);
}

void Fiber::Logger::WriteReadyLocked(const Fiber* fiber) {
  (void)fiber;
  if (!readyPending_) return;
  readyPending_ = false;
  log::TimeStamp stamp = log::CurrentTimeStamp();
  if (readyDeadline_ && !(stamp.wall < *readyDeadline_)) {
    // Woken by its deadline: the fiber was ready from the deadline on, not from now.
    stamp.wall =
        suspendedAt_ && *readyDeadline_ < suspendedAt_->wall ? suspendedAt_->wall : *readyDeadline_;
  }
  WriteFiberRecord(kReadyCode, texts_.ready, stamp, suspendedAt_ ? &*suspendedAt_ : nullptr);
}

// ---- Scheduler step

void IFiberScheduler::Step() {
  current = NextReady();
  if (!current) {
    std::shared_ptr<Fiber> waiting = NextWaiting();
    if (waiting && waiting->IsAlive() && waiting->IsDue()) {
      current = std::move(waiting);
    } else {
      if (waiting) File(std::move(waiting));
      Idle();
      current = NextReady();
      if (!current) return;
    }
  }
  if (current->IsAlive()) {
    current->Resume();
    if (current->IsAlive()) {
      if (current->waitingForCommands) {
        OnYieldedWhileQueueEmpty(current);
      } else {
        OnYielded(current);
      }
    }
  }
  std::shared_ptr<Fiber> done = std::move(current);
  current.reset();
  File(std::move(done));
}

void IFiberScheduler::File(std::shared_ptr<Fiber> fiber) {
  if (!fiber->IsAlive()) {
    OnFinished(std::move(fiber));
  } else if (fiber->IsDue()) {
    OnReady(std::move(fiber));
  } else {
    OnWaiting(std::move(fiber));
  }
}

// ---- Registry, yield and hooks

void RegisterScheduler(const std::wstring& name, SchedulerFactory factory) {
  SchedulerRegistry& registry = Schedulers();
  std::lock_guard lock(registry.mutex);
  registry.factories[name] = std::move(factory);
}

void UnregisterScheduler(const std::wstring& name) {
  SchedulerRegistry& registry = Schedulers();
  std::lock_guard lock(registry.mutex);
  registry.factories.erase(name);
}

SchedulerFactory FindScheduler(const std::wstring& name) {
  SchedulerRegistry& registry = Schedulers();
  std::lock_guard lock(registry.mutex);
  auto it = registry.factories.find(name);
  return it == registry.factories.end() ? SchedulerFactory() : it->second;
}

void YieldCurrentFiber() {
  if (IFiberYieldService* service = Factory::Find<IFiberYieldService>()) service->Yield();
}

void AddSwitchHook(ISwitchHook* hook) {
  HookList& list = Hooks();
  std::unique_lock lock(list.mutex);
  list.hooks.push_back(hook);
}

void RemoveSwitchHook(ISwitchHook* hook) {
  HookList& list = Hooks();
  std::unique_lock lock(list.mutex);
  list.hooks.erase(std::remove(list.hooks.begin(), list.hooks.end(), hook), list.hooks.end());
}

}  // namespace quor::fiber
