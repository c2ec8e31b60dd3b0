/*
 * Reads the effective user id afresh at each call, caching nothing.
 */
#include "appcore/deploy/root_check.h"

#include <unistd.h>

namespace quor::appcore {

bool IsRoot() noexcept { return ::geteuid() == 0; }

}  // namespace quor::appcore
