// Reading what a child process writes while it runs, so that a full pipe never stalls it, and
// ending a child that runs too long together with everything it started.
#pragma once

#include <chrono>
#include <string>

#include "core/runtime/child_process.h"

namespace quor::appcore::informers::detail {

using Deadline = std::chrono::steady_clock::time_point;

// Appends the child's standard output to `output` (nothing is kept when it is null) and reads
// its standard error away, until both streams end or the deadline passes. The child must have
// been started with ProcessStartOptions::kPipeStreams. True when both streams ended in time.
bool ReadChildOutput(Process& child, std::string* output, Deadline deadline);

// True when the child has ended by the deadline: both streams read to their end, then the child
// itself. Its output goes to `output` as ReadChildOutput puts it.
bool FinishByDeadline(Process& child, std::string* output, Deadline deadline);

// Kills the child's process group (the child leads it) and reaps the child.
void KillProcessGroup(Process& child) noexcept;

}  // namespace quor::appcore::informers::detail
