// The tests' round-robin fiber scheduler.
#include "blcore/tests/support/template_scheduler.h"

#include <chrono>
#include <thread>

namespace quor::blcore::testing {

namespace {
// How long a fiber that found no command waits before it looks again.
constexpr std::int64_t kPollMicroseconds = 1000;
}  // namespace

// Each fiber holds its own copy of body and ends when that returns false. With maxFibers 0 the
// queue starts empty.
RoundRobinScheduler::RoundRobinScheduler(std::function<bool()> body, unsigned long maxFibers) {
  for (unsigned long i = 0; i < maxFibers; ++i) {
    ready_.push_back(std::make_shared<fiber::Fiber>([body] {
      while (body()) {
      }
    }));
  }
}

void RoundRobinScheduler::Idle() {
  // Asks for 500 microseconds, half the wait a fiber is given, so an expired deadline is not left
  // unnoticed for a whole poll interval.
  std::this_thread::sleep_for(std::chrono::microseconds(kPollMicroseconds / 2));
}

void RoundRobinScheduler::OnYieldedWhileQueueEmpty(std::shared_ptr<fiber::Fiber> fiber) {
  fiber->hasDeadline = true;
  fiber->deadline = DateTime::Now() + DateTimeDelta(0, kPollMicroseconds);
}

// Takes from the front while OnReady and OnWaiting append at the back, which gives the round
// robin. The fiber leaves the list, so it runs again only after being handed back. An empty list
// gives null.
std::shared_ptr<fiber::Fiber> RoundRobinScheduler::Take(
    std::deque<std::shared_ptr<fiber::Fiber>>& list) {
  if (list.empty()) return nullptr;
  std::shared_ptr<fiber::Fiber> fiber = std::move(list.front());
  list.pop_front();
  return fiber;
}

TemplateSchedulerRegistration::TemplateSchedulerRegistration() {
  fiber::RegisterScheduler(
      L"template", [](std::function<bool()> body, unsigned long maxFibers, bool) {
        return std::make_unique<RoundRobinScheduler>(std::move(body), maxFibers);
      });
}

// This body runs before yield_ is destroyed, so the yield service outlasts the scheduler's
// registration.
TemplateSchedulerRegistration::~TemplateSchedulerRegistration() {
  fiber::UnregisterScheduler(L"template");
}

}  // namespace quor::blcore::testing
