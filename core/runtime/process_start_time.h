// The kernel's start time of a process: together with the pid it identifies a process even after
// the pid has been reused.
#pragma once

#include <cstdint>

namespace quor {

// Clock ticks after boot at which `pid` started (field 22 of /proc/<pid>/stat); 0 when `pid` is
// below 1 or the value cannot be read. Never throws.
std::uint64_t ProcessStartTime(int pid) noexcept;

}  // namespace quor
