/*
 * Asks the configuration anew on each call and stores nothing here; the process's own id is the
 * fallback.
 */
#include "blcore/services/dispatcher_pid.h"

#include "core/config/config.h"
#include "core/runtime/process_info.h"

namespace quor::rpc {
namespace {
constexpr wchar_t kDispatcherPidParameter[] = L"__quor__DispatcherPid";
}  // namespace

std::int64_t DispatcherPid() {
  return Config::Instance().GetLongOr(kDispatcherPidParameter, GetPid());
}

}  // namespace quor::rpc
