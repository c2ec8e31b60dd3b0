// The coroutine stage executor: one coroutine reused by every job, each started from the queue.
#include "appcore/framework/stage_executor.h"

#include "core/text/format.h"

namespace quor::appcore::pipeline {

CoroutineStageExecutor::CoroutineStageExecutor(std::string name, task_queue::TaskQueueSystem& queue,
                                               CoroutineStack& coroutines)
    : name_(std::move(name)),
      queue_(queue),
      coroutine_(coroutines, Format(L"%1%", std::string_view(name_)), false, nullptr) {}

CoroutineStageExecutor::~CoroutineStageExecutor() { current_task_.reset(); }

void CoroutineStageExecutor::Execute(Job job, ErrorHandler on_error) {
  auto task = std::make_shared<task_queue::Task>(
      [this, job = std::move(job), on_error = std::move(on_error)]() mutable {
        // The coroutine keeps the closure it runs; the job and handler move into it, so a later
        // Start can release this task without pulling the running job from under it.
        coroutine_.Start([this, job = std::move(job), on_error = std::move(on_error)]() mutable {
          RunJob(job, on_error);
        });
      });
  queue_.Post(task);
  current_task_ = std::move(task);
}

void CoroutineStageExecutor::Cancel() {
  if (!current_task_) return;
  current_task_->Cancel();
  coroutine_.Stop();
}

void CoroutineStageExecutor::RunJob(Job& job, ErrorHandler& on_error) {
  coroutine_.OnStart();
  try {
    job();
  } catch (const std::exception& e) {
    coroutine_.OnException(e);
    if (on_error) on_error(e);
    return;
  } catch (...) {
    if (IsCoroutineUnwinding()) coroutine_.OnUnwind();
    throw;
  }
  coroutine_.OnEnd();
}

}  // namespace quor::appcore::pipeline
