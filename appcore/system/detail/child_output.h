// Running a system query to its end within its limit and bound, once, and ending a child that runs
// too long together with everything it started.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/runtime/child_process.h"

namespace quor::appcore::informers::detail {

// A system query (os-release's fallback, a GPU listing) answers in a few KiB.
inline constexpr std::uint64_t kSystemQueryOutputBound = 64 * 1024;

// Reads the query `child` (started with pipes as the leader of its own process group) to its end
// and waits for it, within `limit` from now: standard output into `output`, standard error read
// away, both within kSystemQueryOutputBound together. True when it ended so. A query at its limit
// or past the bound is killed with its process group and reaped, and a WARNING of `scope` names
// `command` and what ended it: "\"lsb_release -a\" is not used: the output passed 65536 bytes".
bool FinishQuery(Process& child, std::string& output, std::chrono::milliseconds limit,
                 const std::wstring& command, const char* scope);

// Kills the child's process group (the child leads it) and reaps the child.
void KillProcessGroup(Process& child) noexcept;

}  // namespace quor::appcore::informers::detail
