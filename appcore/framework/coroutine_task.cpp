// Coroutine tasks: started by the first run, resumed by later runs once a resume was requested.
#include "appcore/framework/coroutine_task.h"

#include <exception>

namespace quor::appcore {

// Runs a task's function on a coroutine. The resume handle and Cancel only set atomic flags and
// wake the queue; operator() acts on them when the queue runs the task, so they need no switch
// themselves.
CoroutineTask::CoroutineTask(task_queue::Work function, CoroutineStack& stack, std::wstring name,
                             task_queue::ITaskQueueSystem& queue)
    : Task(std::move(function)),
      coroutine_(stack, std::move(name), false,
                 [this] {
                   resume_requested_ = true;
                   queue_.WakeUp();
                 }),
      queue_(queue) {}

void CoroutineTask::Cancel() {
  cancel_requested_ = true;
  resume_requested_ = true;
  queue_.WakeUp();
}

void CoroutineTask::operator()() {
  if (!started_) {
    if (cancel_requested_) return;
    started_ = true;
    coroutine_.Start([this] { Body(); });
    return;
  }
  if (cancel_requested_) {
    coroutine_.Stop();
  } else if (resume_requested_.exchange(false)) {
    // The flag was cleared before this switch, so a resume requested while the body runs counts
    // for the next run.
    coroutine_.Resume();
  }
}

void CoroutineTask::Body() {
  coroutine_.OnStart();
  try {
    Task::operator()();
  } catch (const std::exception& e) {
    coroutine_.OnException(e);
    finished_ = true;
    return;
  } catch (...) {
    // The unwind must reach the fiber's entry function, so it is logged and rethrown.
    if (IsCoroutineUnwinding()) coroutine_.OnUnwind();
    throw;
  }
  finished_ = true;
  coroutine_.OnEnd();
}

}  // namespace quor::appcore
