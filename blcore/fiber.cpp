// Fibers on Boost.Context, the base scheduler step, the scheduler registry, the yield service,
// the switch hooks and the fiber logger.
#include "blcore/fiber.h"

#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <algorithm>
#include <map>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "core/log/log_level.h"
#include "core/log/log_pipeline.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/format.h"

namespace quor::fiber {

namespace ctx = boost::context;

namespace {

constexpr wchar_t kFiberFailedText[] = L"Необработанное исключение в волокне: %1%";
constexpr wchar_t kUnknownErrorText[] = L"неизвестная ошибка";

// The fiber running on this thread, or null outside any fiber. It is returned by reference so that
// Resume can replace and restore it.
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

// The shared lock is held while the hooks run, so a hook must not add or remove hooks from inside
// its call: that needs the same mutex exclusively.
template <class Call>
void ForEachHook(Call call) {
  HookList& list = Hooks();
  std::shared_lock lock(list.mutex);
  for (ISwitchHook* hook : list.hooks) call(*hook);
}

// A deadline equal to the current time counts as reached.
bool NotLaterThanNow(const DateTime& deadline) { return !(DateTime::Now() < deadline); }

// Writes nothing when no record is made. With a start stamp the record also carries the duration
// since then.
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

struct Fiber::Contexts {
  ctx::fiber own;     // the fiber's suspended context; empty once its body has returned
  ctx::fiber caller;  // while the fiber runs: where Suspend goes back to
};

Fiber::Fiber(std::function<void()> body, std::size_t stackSize)
    : contexts_(std::make_unique<Contexts>()) {
  // Only prepares the context on its own guarded stack; the body first runs at the first Resume.
  // The lambda keeps `this`, so the Fiber must stay at its address.
  contexts_->own = ctx::fiber(
      std::allocator_arg, ctx::protected_fixedsize_stack(stackSize),
      [this, body = std::move(body)](ctx::fiber&& caller) mutable {
        contexts_->caller = std::move(caller);
        try {
          body();
        } catch (const ctx::detail::forced_unwind&) {
          throw;  // the fiber is being destroyed: Boost.Context unwinds its stack with this
        } catch (...) {
          // A failure of the body ends here: it is logged and the fiber finishes as if the body
          // had returned, so Resume does not throw it.
          LogError(Format(kFiberFailedText, DescribeCurrentException().value_or(kUnknownErrorText)));
        }
        return std::move(contexts_->caller);
      });
}

Fiber::~Fiber() = default;

bool Fiber::IsAlive() const noexcept { return static_cast<bool>(contexts_->own); }

void Fiber::Resume() {
  Fiber*& current = CurrentSlot();
  // Remembering the outer fiber lets one fiber resume another; the slot gets it back at the end.
  previous = current;
  current = this;
  ForEachHook([this](ISwitchHook& hook) { hook.Enter(*this); });
  if (logger) logger->OnResume(*this);
  // Returns when the body suspends or ends. The result is the fiber's new suspended context, or an
  // empty one after the end, which is what IsAlive tests.
  contexts_->own = std::move(contexts_->own).resume();
  ForEachHook([this](ISwitchHook& hook) { hook.Leave(*this); });
  if (logger) logger->OnSuspend(*this);
  CurrentSlot() = previous;
}

// Must be called on the fiber's own stack. The assignment happens only at the next Resume and
// stores that resumer's context, so the following Suspend returns to the latest caller.
void Fiber::Suspend() { contexts_->caller = std::move(contexts_->caller).resume(); }

// With a waitable, the fiber is due once it is set or the deadline, if any, is reached. Without
// one only the deadline counts, and a fiber with neither is due at once, as after a plain yield.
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

// Needs the mutex held and returns with it held, but releases it in between. The fields are
// emptied first, so whoever takes the mutex in that gap finds no subscription to drop.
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
  // Writes the ready record if the waitable's callback has not done so, which puts it before the
  // resumed record.
  WriteReadyLocked(nullptr);
  WriteFiberRecord(kResumedCode, texts_.resumed, log::CurrentTimeStamp(), nullptr);
}

void Fiber::Logger::OnSuspend(Fiber& fiber) {
  const log::TimeStamp stamp = log::CurrentTimeStamp();
  // A finished fiber will not become ready again, so no ready record is prepared.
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
    // The callback locks the same mutex and may run inside AddReadyCallback, so holding it here
    // would deadlock.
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
  // A deadline still ahead leaves the record pending, and the next OnResume writes it.
  if (!fiber.hasDeadline || NotLaterThanNow(fiber.deadline)) WriteReadyLocked(&fiber);
}

void Fiber::Logger::WriteReadyLocked(const Fiber* fiber) {
  (void)fiber;
  // The flag limits each suspension to one ready record, whichever of the callback and OnResume
  // comes first.
  if (!readyPending_) return;
  readyPending_ = false;
  log::TimeStamp stamp = log::CurrentTimeStamp();
  if (readyDeadline_ && !(stamp.wall < *readyDeadline_)) {
    // Woken by its deadline: the fiber was ready from the deadline on, not from now.
    stamp.wall = suspendedAt_ && *readyDeadline_ < suspendedAt_->wall ? suspendedAt_->wall
                                                                       : *readyDeadline_;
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
      // NextWaiting has handed the fiber over, so one that cannot run yet is filed back before
      // idling, or it would be lost to the scheduler.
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
  // `current` is emptied before filing, so the handlers called by File see no current fiber.
  std::shared_ptr<Fiber> done = std::move(current);
  current.reset();
  File(std::move(done));
}

// Sorts by the state at this moment: ended, due now or still waiting. The fiber must not be null.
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
  // A second registration under the same name replaces the first.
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
  // Returns a copy, so the factory can be called without the registry lock. An unknown name gives
  // an empty function, which the caller must test before calling.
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
  // The exclusive lock waits for hook passes under way, so after the return the removed hook is no
  // longer being called and its owner may destroy it.
  std::unique_lock lock(list.mutex);
  list.hooks.erase(std::remove(list.hooks.begin(), list.hooks.end(), hook), list.hooks.end());
}

}  // namespace quor::fiber
