// Runs blocking work on the asynchronous worker and suspends the calling coroutine until its
// result is back on the logic thread. If the coroutine is unwound meanwhile, the worker touches
// nothing of it, and a body not yet started is not run.
//   int size = task_queue::AwaitAsyncWork(stack, logic_queue, worker, [] { return Download(); });
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "appcore/framework/alive_checker.h"
#include "appcore/framework/async_thread.h"
#include "appcore/framework/coroutine.h"
#include "appcore/framework/task_queue_local.h"

namespace quor::appcore::task_queue {

namespace detail {

// What PostLocal needs: the view first, then the resume callable.
struct AwaitingState {
  explicit AwaitingState(TaskQueueSystem& queue) : local(queue) {}
  TaskQueueSystemLocal local;
  AliveCheckerMt resume_guard;
  CoroutineHandle* resume = nullptr;
};

}  // namespace detail

// Inside a coroutine on the logic thread only (outside one it throws as GetYield does). A body
// that throws makes the coroutine resume with that exception.
template <class Body>
std::invoke_result_t<Body&> AwaitAsyncWork(CoroutineStack& coroutines, TaskQueueSystem& logic_queue,
                                           AsyncThread& worker, Body body) {
  using Result = std::invoke_result_t<Body&>;
  using Stored = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
  struct Slot {
    std::optional<Stored> value;
    std::exception_ptr error;
  };

  detail::AwaitingState state(logic_queue);
  Slot slot;
  AliveCheckerMt result_guard;
  CoroutineHandle& yield = GetYield(coroutines);
  state.resume = &GetResume(coroutines);

  worker.Submit([state_address = &state, slot_address = &slot, body = std::move(body),
                 resume_alive = state.resume_guard.Observer(),
                 result_alive = result_guard.Observer()]() mutable {
    if (!resume_alive.IfAlive([] {})) return;
    Slot produced;
    try {
      if constexpr (std::is_void_v<Result>) {
        body();
        produced.value.emplace();
      } else {
        produced.value.emplace(body());
      }
    } catch (...) {
      produced.error = std::current_exception();
    }
    result_alive.IfAlive([&] { *slot_address = std::move(produced); });
    resume_alive.IfAlive([&] { TaskQueueSystemLocal::PostLocal(*state_address); });
  });
  yield();

  if (slot.error) std::rethrow_exception(slot.error);
  if constexpr (!std::is_void_v<Result>) return std::move(*slot.value);
}

}  // namespace quor::appcore::task_queue
