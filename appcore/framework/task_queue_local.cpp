// Owner-bound tasks: skipped, with a trace record, once the owner is gone.
#include "appcore/framework/task_queue_local.h"

#include "appcore/framework/generic_log.h"

namespace quor::appcore::task_queue {

void TaskQueueSystemLocal::TaskLocal::operator()() {
  // Held for the whole run, so the owner cannot vanish in mid-run.
  if (const std::shared_ptr<AliveChecker::Identity> alive = owner_.lock()) {
    (*inner_)();
    return;
  }
  LogNotExecuted();
  dropped_ = true;
}

void TaskQueueSystemLocal::LogNotExecuted() {
  generic::logging::Log(generic::logging::GenericLogLevel::kTrace,
                        L"TaskQueueSystemLocal says: !!! NOT EXECUTING FUNC !!!",
                        "TaskLocal::operator()");
}

}  // namespace quor::appcore::task_queue
