// The coroutine scheduler the tests register as "template": round robin over a fixed set of
// fibers, a fiber that waits for commands polled again after a millisecond, and the yield
// service that suspends the current fiber. The product registers none.
//   TemplateSchedulerRegistration scheduler;  // junctions with a scheduler can be built now
#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "blcore/fibers/fiber.h"
#include "core/runtime/factory.h"

namespace quor::blcore::testing {

class RoundRobinScheduler final : public fiber::IFiberScheduler {
 public:
  RoundRobinScheduler(std::function<bool()> body, unsigned long maxFibers);

  bool HasFibers() override { return !ready_.empty() || !waiting_.empty(); }
  std::shared_ptr<fiber::Fiber> NextReady() override { return Take(ready_); }
  void OnReady(std::shared_ptr<fiber::Fiber> fiber) override { ready_.push_back(fiber); }
  void OnWaiting(std::shared_ptr<fiber::Fiber> fiber) override { waiting_.push_back(fiber); }
  std::shared_ptr<fiber::Fiber> NextWaiting() override { return Take(waiting_); }
  void Idle() override;
  void OnFinished(std::shared_ptr<fiber::Fiber>) override {}
  void OnYieldedWhileQueueEmpty(std::shared_ptr<fiber::Fiber> fiber) override;
  void OnYielded(std::shared_ptr<fiber::Fiber> fiber) override { fiber->hasDeadline = false; }

 private:
  static std::shared_ptr<fiber::Fiber> Take(std::deque<std::shared_ptr<fiber::Fiber>>& list);

  std::deque<std::shared_ptr<fiber::Fiber>> ready_;
  std::deque<std::shared_ptr<fiber::Fiber>> waiting_;
};

class SuspendingYield final : public fiber::IFiberYieldService {
 public:
  void Yield() override {
    if (fiber::Fiber* fiber = fiber::Fiber::Current()) fiber->Suspend();
  }
};

// Registers the scheduler as "template" and the yield service for its lifetime.
class TemplateSchedulerRegistration {
 public:
  TemplateSchedulerRegistration();
  ~TemplateSchedulerRegistration();

 private:
  Factory::TemplateItem<fiber::IFiberYieldService, SuspendingYield> yield_;
};

}  // namespace quor::blcore::testing
