// The default context id provider.
#include "core/runtime/current_context_id.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace quor {

ContextId CurrentThreadIdProvider::CurrentContextId() const {
  return {0, static_cast<std::uint64_t>(::syscall(SYS_gettid))};
}

}  // namespace quor
