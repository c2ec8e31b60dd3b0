// Ending a system query's child by a deadline, its output read within a bound, and ending a
// child that runs too long together with everything it started.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/runtime/child_output.h"
#include "core/runtime/child_process.h"

namespace quor::appcore::informers::detail {

using Deadline = std::chrono::steady_clock::time_point;

// A system query (os-release's fallback, a GPU listing) answers in a few KiB.
inline constexpr std::uint64_t kSystemQueryOutputBound = 64 * 1024;

// Ended by the deadline: both streams read to their end (standard output into `output` when
// given, standard error read away, within `bound` bytes together), then the child itself.
// TooLong: the child was killed past the bound (it is reaped here); TimedOut: it still runs.
ChildOutputEnd FinishByDeadline(Process& child, std::string* output, Deadline deadline,
                                std::uint64_t bound, std::wstring* reason = nullptr);

// Kills the child's process group (the child leads it) and reaps the child.
void KillProcessGroup(Process& child) noexcept;

}  // namespace quor::appcore::informers::detail
