// The event loop of the RPC service pool, on which the executor's reaper runs.
#pragma once

namespace quor {
class EventLoopService;
}

namespace quor::blcore::detail {

// The loop "RpcServiceEventLoop", made on first use and never destroyed: timers of objects
// destroyed at exit stay bound to it until then.
EventLoopService& ServicePoolEventLoop();

}  // namespace quor::blcore::detail
