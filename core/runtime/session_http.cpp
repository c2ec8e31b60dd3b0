// The call-depth counter of the session.
#include "core/runtime/session_http.h"

#include "core/runtime/execution_context.h"

namespace quor::detail {

namespace {
constexpr ExecutionContextKey kCallDepthKey = {{0x5c, 0x1d, 0x8a, 0x42, 0x0e, 0x77, 0x4b, 0x19,
                                                0x9e, 0x61, 0x2f, 0xd3, 0x08, 0xb4, 0x55, 0x01}};
}  // namespace

int& CurrentCallDepth() { return PerExecutionContext<int, kCallDepthKey>(); }

}  // namespace quor::detail
