// The toolkit's non-owning callable is the platform's (core/text/function_ref.h). Controls take
// their bodies and actions this way and call them while they draw.
#pragma once

#include "core/text/function_ref.h"

namespace quor::appcore::ui {

using quor::FunctionRef;

// The toolkit's empty action, for an absent callback.
inline FunctionRef<void()> EmptyFunction() noexcept { return {}; }

}  // namespace quor::appcore::ui
