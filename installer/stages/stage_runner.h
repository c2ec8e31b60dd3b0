// The stage runner: a stage's blocking work (its body) runs on the asynchronous worker while the
// stage's coroutine on the logic thread waits, and the coroutine resumes there with the body's
// result. A coroutine stopped meanwhile is never resumed and nothing of its frame is touched; a
// body not yet started when its runner went away does not run.
//   bool ok = RunStageBody(environment, run, [this] { return Do(); }, false);   // in a stage
#pragma once

#include <exception>
#include <memory>
#include <utility>

#include "appcore/framework/async_thread.h"
#include "appcore/framework/await_async_work.h"
#include "core/runtime/stop_token.h"
#include "installer/stages/error_info.h"
#include "installer/startup/controller_context.h"

namespace quor::shared::setup::web {

class IEntry;
class ParseConfig;
class PipelineContext;

// What a pipeline controller keeps for the bodies of its run: the run's stop, which the bodies
// obey, and the gate through which each body starts. The bodies use the controller's context,
// entries and stage objects without a guard of their own, so the controller closes the gate
// before it releases them.
class RunControl {
 public:
  RunControl();
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;
  ~RunControl();

  StopToken Token() const { return stop_.GetToken(); }
  std::weak_ptr<StillAlive> Gate() const { return gate_; }
  // Requests the stop, then waits until a body in progress has returned (a package tool is
  // waited for, never killed); no body starts afterwards.
  void StopAndWait();

 private:
  StopSource stop_;
  std::shared_ptr<StillAlive> gate_;
};

// Inside a stage coroutine on the logic thread only: outside one it throws std::runtime_error
// "Call to GetYield in a non coroutine context" before anything is submitted. A body that throws
// is logged by the worker ("AsyncThread <name> EXCEPTION: ...") and the stage resumes with
// `failure`, as it does when the run's gate is closed before the body starts.
template <class Result, class Body>
Result RunStageBody(const ControllerContext& environment, const RunControl& run, Body body,
                    Result failure) {
  appcore::AsyncThread& worker = environment.async_thread;
  auto guarded = [gate = run.Gate(), &worker, body = std::move(body),
                  failure = std::move(failure)]() mutable -> Result {
    const detail::UseCountGuard entered(gate);
    if (!entered) return failure;
    try {
      return body();
    } catch (...) {
      worker.LogException(std::current_exception());
      return failure;
    }
  };
  return appcore::task_queue::AwaitAsyncWork(
      environment.app.coroutine_stack, environment.app.logic_queue, worker, std::move(guarded));
}

// The base of the stage classes: what a stage's work reaches.
class StageBase {
 public:
  StageBase(const ControllerContext& environment, PipelineContext& context, const RunControl& run)
      : environment_(&environment), context_(&context), run_(&run) {}
  StageBase(const StageBase&) = delete;
  StageBase& operator=(const StageBase&) = delete;
  virtual ~StageBase() = default;

 protected:
  template <class Result, class Body>
  Result RunBody(Body body, Result failure) const {
    return RunStageBody(*environment_, *run_, std::move(body), std::move(failure));
  }

  const ControllerContext* environment_;
  PipelineContext* context_;
  const RunControl* run_;
};

// The entry failure rule, for a phase of `entry` that returned false inside a loop over the
// entries: true when the loop stops, the entry's error then becoming the run's. An error type 0
// passes; the body's fatal type, or any type of the primary application, stops; any other type
// passes (and the body's result is false).
bool EntryFailureStops(PipelineContext& context, const IEntry& entry, ErrorTypes fatal,
                       const ParseConfig& config);

}  // namespace quor::shared::setup::web
