// An owner's view of a task queue: tasks posted through it run only while the owner lives; a
// task still queued when the owner is gone is skipped and dropped.
//   struct Owner { TaskQueueSystemLocal local; ...; UniqueFunction<void()>* resume; };
//   TaskQueueSystemLocal::PostLocal(owner);   // runs *owner.resume later, if owner still lives
#pragma once

#include <memory>
#include <optional>

#include "appcore/framework/alive_checker.h"
#include "appcore/framework/task_queue.h"

namespace quor::appcore::task_queue {

class TaskQueueSystemLocal final : public ITaskQueueSystem {
 public:
  // Runs the inner task only while the owner's identity lives.
  class TaskLocal final : public ITask {
   public:
    TaskLocal(TaskPtr inner, std::weak_ptr<AliveChecker::Identity> owner) noexcept
        : inner_(std::move(inner)), owner_(std::move(owner)) {}
    void operator()() override;
    bool IsReady() override { return inner_->IsReady(); }
    // A dead owner's periodic task leaves the queue after one skipped run.
    bool IsFinished() override { return dropped_ || inner_->IsFinished(); }
    std::optional<TimePoint> NextDueTime() override { return inner_->NextDueTime(); }
    void Cancel() override { inner_->Cancel(); }

   private:
    TaskPtr inner_;
    bool dropped_ = false;
    std::weak_ptr<AliveChecker::Identity> owner_;
  };

  explicit TaskQueueSystemLocal(TaskQueueSystem& queue)
      : queue_(queue), identity_(std::make_shared<AliveChecker::Identity>()) {}
  TaskQueueSystemLocal(const TaskQueueSystemLocal&) = delete;
  TaskQueueSystemLocal& operator=(const TaskQueueSystemLocal&) = delete;

  void WakeUp() override { queue_.WakeUp(); }
  TaskQueueSystem& Queue() const noexcept { return queue_; }
  const std::shared_ptr<AliveChecker::Identity>& Identity() const noexcept { return identity_; }

  static std::shared_ptr<TaskLocal> MakeTaskLocal(
      TaskPtr inner, const std::shared_ptr<AliveChecker::Identity>& owner) {
    return std::make_shared<TaskLocal>(std::move(inner), owner);
  }

  // Wraps the task for this view's owner and posts it to the underlying queue.
  void Post(TaskPtr inner) { queue_.Post(MakeTaskLocal(std::move(inner), identity_)); }

  // The owner begins with its view and holds `resume`, a pointer to the callable to run later.
  // Posted as plain work: no handle is needed, so nothing is allocated.
  template <class Owner>
  static void PostLocal(Owner& owner) {
    TaskQueueSystemLocal& local = owner.local;
    local.queue_.Post([alive = std::weak_ptr(local.identity_), resume = owner.resume] {
      // Held for the whole run, so the owner cannot vanish in mid-run.
      if (const std::shared_ptr<AliveChecker::Identity> owner_alive = alive.lock()) {
        if (resume && *resume) (*resume)();
      } else {
        LogNotExecuted();
      }
    });
  }

 private:
  // The trace record of a task skipped because its owner is gone.
  static void LogNotExecuted();

  TaskQueueSystem& queue_;
  std::shared_ptr<AliveChecker::Identity> identity_;
};

}  // namespace quor::appcore::task_queue
