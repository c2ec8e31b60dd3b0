// The dispatcher's process id, which tells a coordinating process from its workers.
//   DispatcherPid() == GetPid()  // while "__quor__DispatcherPid" is not set
#pragma once

#include <cstdint>

namespace quor::rpc {

// The 64-bit parameter "__quor__DispatcherPid"; this process's id when it is not set.
std::int64_t DispatcherPid();

}  // namespace quor::rpc
