// Exchange of local-slot tables between a task and the thread that runs it.
#include "core/runtime/local_slots.h"

#include "core/text/error_log.h"

namespace quor::detail {
namespace {

template <void (IContextVariable::*Notify)()>
void NotifyAll(LocalSlots& slots) {
  for (auto& slot : slots) {
    if (auto* variable = dynamic_cast<IContextVariable*>(slot.get())) (variable->*Notify)();
  }
}

}  // namespace

LocalSlots MakeLocalSlots() { return LocalSlots(); }

LocalSlotsScope::LocalSlotsScope(LocalSlots& table) : LocalSlotsScope(&table) {}

LocalSlotsScope::LocalSlotsScope(LocalSlots* table) : table_(table) {
  if (!table_) return;
  GetLocalSlots().swap(*table_);
  try {
    NotifyAll<&IContextVariable::OnEnter>(GetLocalSlots());
  } catch (...) {
    // No destructor will run for a scope that failed to open: restore the thread's table here.
    GetLocalSlots().swap(*table_);
    throw;
  }
}

LocalSlotsScope::~LocalSlotsScope() {
  if (!table_) return;
  try {
    NotifyAll<&IContextVariable::OnLeave>(GetLocalSlots());
  } catch (...) {
    // The thread must get its own table back whatever a slot object does.
    LogError(L"Exception while leaving a local-slot scope");
  }
  GetLocalSlots().swap(*table_);
}

}  // namespace quor::detail
