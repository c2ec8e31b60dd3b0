// A local-slot table that carries the calling thread's session into work done elsewhere.
#pragma once

#include "core/runtime/thread.h"

namespace quor::detail {

// A new table holding a copy of the caller's session: its current context cloned (what the work
// sets stays with the work), its frames, addresses, headers and cookies copied.
LocalSlots CaptureLocalSlots();

}  // namespace quor::detail
