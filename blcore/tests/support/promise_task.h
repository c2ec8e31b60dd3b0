// A future-invoke task that runs a function and hands its result (or exception) to a future,
// for the executor's tests and benchmark.
//   auto task = std::make_unique<PromiseTask<int>>([] { return 7; });
//   auto future = task->GetFuture();  impl.Execute(std::move(task), 0);  future.Get() == 7
#pragma once

#include <functional>
#include <utility>

#include "blcore/executor/future_invoke_task.h"
#include "core/runtime/promise.h"

namespace quor::blcore::testing {

template <class T>
class PromiseTask final : public FutureInvokeThreadManagerTask {
 public:
  explicit PromiseTask(std::function<T()> body) : body_(std::move(body)) {}
  Future<T> GetFuture() { return promise_.GetFuture(); }
  void Execute() override { promise_.SetValue(body_()); }
  void SetException(std::exception_ptr error) override { promise_.SetException(error); }

 private:
  std::function<T()> body_;
  Promise<T> promise_;
};

// Makes the task and gives its future.
template <class T>
std::pair<std::unique_ptr<FutureInvokeThreadManagerTask>, Future<T>> MakePromiseTask(
    std::function<T()> body) {
  auto task = std::make_unique<PromiseTask<T>>(std::move(body));
  Future<T> future = task->GetFuture();
  return {std::move(task), std::move(future)};
}

}  // namespace quor::blcore::testing
