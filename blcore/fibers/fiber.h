// Fibers for coroutine schedulers: a fiber on its own stack (Boost.Context), the base step of
// every scheduler, the registry of schedulers by name, the yield service, the switch hooks and
// the fiber logger. The product registers no scheduler, yield service or hook; a host that runs
// coroutines on fiber junctions does.
//   RegisterScheduler(L"template", MakeMyScheduler);   // then Junction(queue, 4, true, true)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/log/log_record.h"
#include "core/runtime/factory.h"
#include "core/runtime/waitable.h"
#include "core/values/date_time.h"

namespace quor::fiber {

class Fiber {
 public:
  class Logger;

  static constexpr std::size_t kDefaultStackSize = 256 * 1024;

  // The body runs on the fiber's own stack when it is first resumed; an exception that leaves it
  // is logged. The fiber is alive until the body returns.
  explicit Fiber(std::function<void()> body, std::size_t stackSize = kDefaultStackSize);
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;
  // A suspended fiber is unwound on its own stack first.
  ~Fiber();

  bool IsAlive() const noexcept;
  // Runs the fiber on this thread until it suspends or ends: it becomes the current fiber, the
  // switch hooks enter and leave around it, and its logger writes the resume and suspend records.
  void Resume();
  // Called on the fiber: back to the code that resumed it.
  void Suspend();
  // Whether the scheduler may resume it now: its waitable is set, or its deadline has come
  // (without a waitable, also when it has no deadline).
  bool IsDue() const;

  // The fiber running on this thread, or null.
  static Fiber* Current() noexcept;

  Fiber* previous = nullptr;
  std::shared_ptr<Waitable> waitable;
  DateTime deadline;
  bool hasDeadline = false;
  // Wait policy of the fiber implementation; a junction reads them to decide whether a caller
  // on this fiber may wait for another coroutine.
  bool waitFlagA = false;
  bool waitFlagSelect = false;
  bool waitFlagB = false;
  bool waitingForCommands = false;
  bool stopRequested = false;
  std::unique_ptr<Logger> logger;

  // The fiber's and its resumer's execution contexts (Boost.Context), kept out of this header.
  struct Contexts;

 private:
  std::unique_ptr<Contexts> contexts_;
};

// Writes the fiber's records at level 4: 43 on resume, 44 on suspend (stamped with the
// suspension), 45 once per suspension when it becomes ready again, with the waiting time.
class Fiber::Logger {
 public:
  struct Texts {
    std::wstring resumed;
    std::wstring suspended;
    std::wstring ready;
  };

  static constexpr std::int32_t kResumedCode = 43;
  static constexpr std::int32_t kSuspendedCode = 44;
  static constexpr std::int32_t kReadyCode = 45;

  explicit Logger(Texts texts);
  ~Logger();

  void OnResume(Fiber& fiber);
  void OnSuspend(Fiber& fiber);
  // Arranges the ready record: when the waitable is set, or at once when the deadline has
  // passed or there is none.
  void SetReadyHook(Fiber& fiber);

 private:
  void WriteReadyLocked(const Fiber* fiber);
  void DropSubscriptionLocked();

  Texts texts_;
  std::mutex mutex_;
  std::optional<log::TimeStamp> suspendedAt_;
  bool readyPending_ = false;
  std::shared_ptr<Waitable> subscribed_;
  Waitable::ReadyCallbackHandle subscription_;
  std::optional<DateTime> readyDeadline_;
};

// The scheduler of one junction's fibers. Step is the base step every scheduler shares; the
// virtual operations keep the scheduler's own lists.
class IFiberScheduler {
 public:
  virtual ~IFiberScheduler() = default;
  virtual bool HasFibers() = 0;
  // The next fiber ready to run, taken off the scheduler's lists; null when none.
  virtual std::shared_ptr<Fiber> NextReady() = 0;
  virtual void OnReady(std::shared_ptr<Fiber> fiber) = 0;
  virtual void OnWaiting(std::shared_ptr<Fiber> fiber) = 0;
  // The next waiting fiber, taken off the lists; a step that cannot run it hands it back.
  virtual std::shared_ptr<Fiber> NextWaiting() = 0;
  // Nothing is due: wait a little (until the nearest deadline, for example).
  virtual void Idle() = 0;
  virtual void OnFinished(std::shared_ptr<Fiber> fiber) = 0;
  virtual void OnYieldedWhileQueueEmpty(std::shared_ptr<Fiber> fiber) = 0;
  virtual void OnYielded(std::shared_ptr<Fiber> fiber) = 0;

  // Resumes one fiber: a ready one, else a due waiting one, else (after Idle) a ready one, and
  // files it again afterwards.
  void Step();

 protected:
  std::shared_ptr<Fiber> current;

 private:
  void File(std::shared_ptr<Fiber> fiber);
};

// Makes a scheduler whose fibers run `body` until it answers false, with at most `maxFibers`
// fibers; `option` is passed through from the junction.
using SchedulerFactory = std::function<std::unique_ptr<IFiberScheduler>(
    std::function<bool()> body, unsigned long maxFibers, bool option)>;

// The process-wide registry of schedulers by name. Registering a name again replaces it.
void RegisterScheduler(const std::wstring& name, SchedulerFactory factory);
void UnregisterScheduler(const std::wstring& name);
// The factory under the name, or an empty function.
SchedulerFactory FindScheduler(const std::wstring& name);

// Gives the processor to the other fibers of the thread.
class IFiberYieldService : public Factory::BaseFactoryObject<IFiberYieldService> {
 public:
  virtual void Reserved() {}
  virtual void Yield() = 0;
};

// Yields through the registered service; without one there is nothing to yield to and it
// returns at once.
void YieldCurrentFiber();

// Called around every fiber switch (enter when a fiber is resumed, leave when it suspends).
class ISwitchHook {
 public:
  virtual ~ISwitchHook() = default;
  virtual void Enter(Fiber& fiber) = 0;
  virtual void Leave(Fiber& fiber) = 0;
};

// The process-wide hook list; a hook must stay alive until it is removed.
void AddSwitchHook(ISwitchHook* hook);
void RemoveSwitchHook(ISwitchHook* hook);

}  // namespace quor::fiber
