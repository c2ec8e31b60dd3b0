// Until the RPC service pool is built, its event loop is held here under the pool's name.
#include "blcore/detail/service_pool_loop.h"

#include "blcore/event_loop_service.h"

namespace quor::blcore::detail {

namespace {
constexpr wchar_t kLoopName[] = L"RpcServiceEventLoop";
}  // namespace

EventLoopService& ServicePoolEventLoop() {
  static EventLoopService* loop = new EventLoopService(kLoopName);
  return *loop;
}

}  // namespace quor::blcore::detail
