// quor::rpc::ServicePool: the process-wide home of the service side of remote calls. Its event
// loop "RpcServiceEventLoop" carries the platform's periodic work (the future-invoke reaper), and
// its handler list takes the callables of objects that want to hear of the pool's stop.
//   rpc::ServicePool::Instance()->EventLoop().Name() == L"RpcServiceEventLoop"
//   rpc::ServicePool::Instance()->AddHandler([] { ... });
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace quor {
class EventLoopService;
}

namespace quor::rpc {

class ServicePool {
 public:
  class Impl;

  // Made on the first call from whichever thread comes first, and never destroyed: the product
  // ends through quick_exit, and timers of objects destroyed at exit stay bound to its loop.
  static ServicePool* Instance();

  ServicePool(const ServicePool&) = delete;
  ServicePool& operator=(const ServicePool&) = delete;
  ~ServicePool();

  EventLoopService& EventLoop() noexcept;
  // Appends to the process-wide handler list under the handler lock. Nothing runs the list yet.
  void AddHandler(std::function<void()> handler);

  Impl& GetImpl() noexcept { return *impl_; }

 private:
  ServicePool();

  std::unique_ptr<Impl> impl_;
};

namespace detail {
// How many handlers the process-wide list holds, for tests.
std::size_t ServicePoolHandlerCount();
}  // namespace detail

}  // namespace quor::rpc
