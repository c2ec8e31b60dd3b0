// The default context id provider and the lookup through the provider in force.
#include "core/runtime/current_context_id.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace quor {

ContextId CurrentThreadIdProvider::GetId() const {
  return {0, static_cast<std::uint64_t>(::syscall(SYS_gettid))};
}

// The interface's list always holds the default provider, so there is always one in force.
ContextId GetCurrentContextId() { return Factory::Find<ICurrentContextIdProvider>()->GetId(); }

}  // namespace quor
