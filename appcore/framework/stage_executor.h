// Stage executors: where a pipeline's jobs run. The coroutine stage executor runs each job in
// one coroutine it owns, started from a task on the logic queue, so a stage can wait for events
// and blocking work, and the pipeline can stop a waiting stage by unwinding it.
//   CoroutineStageExecutor executor("InstallerPipeline", logic_queue, coroutine_stack);
//   executor.Execute([] { RunStage(); }, nullptr);   // runs on the queue's next pass
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "appcore/framework/coroutine.h"
#include "appcore/framework/task_queue.h"
#include "appcore/framework/unique_function.h"

namespace quor::appcore::pipeline {

using Job = UniqueFunction<void()>;
using ErrorHandler = UniqueFunction<void(const std::exception&)>;

class IStageExecutor {
 public:
  virtual ~IStageExecutor() = default;
  // Runs the job later; an exception of the job goes to the error handler (which may be empty).
  virtual void Execute(Job job, ErrorHandler on_error) = 0;
  // A job not yet run is dropped; a suspended one is unwound.
  virtual void Cancel() = 0;
};

class CoroutineStageExecutor final : public IStageExecutor {
 public:
  CoroutineStageExecutor(std::string name, task_queue::TaskQueueSystem& queue,
                         CoroutineStack& coroutines);
  ~CoroutineStageExecutor() override;

  void Execute(Job job, ErrorHandler on_error) override;
  void Cancel() override;

 private:
  void RunJob(Job& job, ErrorHandler& on_error);

  std::string name_;
  task_queue::TaskQueueSystem& queue_;
  Coroutine coroutine_;
  std::shared_ptr<task_queue::Task> current_task_;
};

}  // namespace quor::appcore::pipeline
