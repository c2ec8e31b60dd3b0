// Suspends the running coroutine until one of a set of events is emitted on the bus; only the
// first event to arrive is delivered.
//   std::variant<Accepted, Declined> answer = AwaitEvents<Accepted, Declined>(stack, bus);
//   Accepted a = AwaitEvent<Accepted>(stack, bus);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "appcore/framework/coroutine.h"
#include "appcore/framework/event_bus.h"

namespace quor::appcore {

class EventCoAwaiterImpl {
 public:
  EventCoAwaiterImpl(CoroutineStack& stack, EventBus& bus) noexcept : bus_(bus), stack_(stack) {}
  EventCoAwaiterImpl(const EventCoAwaiterImpl&) = delete;
  EventCoAwaiterImpl& operator=(const EventCoAwaiterImpl&) = delete;

  void SetSubscribeFunction(UniqueFunction<void()> subscribe) { subscribe_ = std::move(subscribe); }
  // Drops earlier subscriptions, opens fresh ones and calls the subscribe function.
  void Subscribe();
  // Suspends the coroutine until an awaited event arrived; returns at once when one already did.
  // Outside a coroutine throws std::runtime_error "Call to GetYield in a non coroutine context".
  void Await(std::string_view label);
  // Called by the handlers with the type name of the event that arrived.
  void OnEvent(std::string_view type_name);
  // Where the subscribe function records its connections; present while subscribed.
  ScopedConnections* Subscriptions() noexcept {
    return subscriptions_ ? &*subscriptions_ : nullptr;
  }
  void SetLogging(bool enabled) noexcept { logging_ = enabled; }

 private:
  UniqueFunction<void()> subscribe_;
  std::optional<ScopedConnections> subscriptions_;
  EventBus& bus_;
  CoroutineStack& stack_;
  CoroutineHandle* resume_ = nullptr;
  bool logging_ = true;
};

// Awaits the first of the events Es and returns a copy of it.
template <class... Es>
std::variant<Es...> AwaitEvents(CoroutineStack& stack, EventBus& bus) {
  static_assert(sizeof...(Es) > 0);
  EventCoAwaiterImpl awaiter(stack, bus);
  std::optional<std::variant<Es...>> result;
  awaiter.SetSubscribeFunction([&awaiter, &result] {
    (Subscribe<Es>(*awaiter.Subscriptions(),
                   [&awaiter, &result](const Es& event) {
                     result.emplace(std::in_place_type<Es>, event);
                     awaiter.OnEvent(TypeName<Es>());
                   }),
     ...);
  });
  awaiter.Subscribe();
  std::string label;
  ((label += (label.empty() ? "" : " || "), label += TypeName<Es>()), ...);
  awaiter.Await(label);
  return std::move(*result);
}

template <class E>
E AwaitEvent(CoroutineStack& stack, EventBus& bus) {
  return std::get<0>(AwaitEvents<E>(stack, bus));
}

}  // namespace quor::appcore
