// The event awaiter: subscribe, suspend, and resume on the first awaited event.
#include "appcore/framework/event_awaiter.h"

#include <stdexcept>

#include "appcore/framework/generic_log.h"
#include "core/text/format.h"

namespace quor::appcore {

using generic::logging::GenericLogLevel;

void EventCoAwaiterImpl::Subscribe() {
  subscriptions_.reset();
  subscriptions_.emplace(bus_);
  if (subscribe_) subscribe_();
}

void EventCoAwaiterImpl::Await(std::string_view label) {
  // A resume that comes without the event (a stray resume request) suspends again.
  while (subscriptions_) {
    if (logging_) {
      try {
        generic::logging::Log(GenericLogLevel::kTrace, Format(L"AWAITING ON %1%...", label),
                              "EventCoAwaiterImpl::Await");
      } catch (...) {
      }
    }
    if (stack_.Empty()) throw std::runtime_error("Call to GetYield in a non coroutine context");
    resume_ = stack_.Back().resume;
    (*stack_.Back().yield)();
  }
}

void EventCoAwaiterImpl::OnEvent(std::string_view type_name) {
  if (logging_) {
    try {
      generic::logging::Log(GenericLogLevel::kTrace, Format(L"Event on awaiter %1%", type_name),
                            "EventCoAwaiterImpl::OnEvent");
    } catch (...) {
    }
  }
  subscriptions_.reset();
  // The resumed coroutine may end and destroy this awaiter: nothing of it is touched after.
  if (CoroutineHandle* resume = resume_) (*resume)();
}

}  // namespace quor::appcore
