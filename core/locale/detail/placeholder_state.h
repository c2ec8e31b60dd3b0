// The once-per-process state of the placeholder replacement, reset only by tests that register
// other aspects or loaders and need the decision and the table made again.
#pragma once

namespace quor::lang::loc_aspects::internal {

void ResetPlaceholderStateForTesting();

}  // namespace quor::lang::loc_aspects::internal
