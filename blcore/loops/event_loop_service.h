// quor::EventLoopService: a named asynchronous I/O loop with one worker thread, an orderly stop
// and fork hooks. Timers (timer.h) are scheduled on it.
//   EventLoopService loop(L"RpcServiceEventLoop");
//   Timer tick(callback, Value<long>(SimpleValue<long>{10}), 0);  tick.Start(loop, false);
#pragma once

#include <memory>
#include <string>

namespace quor {

class EventLoopService {
 public:
  class Impl;

  explicit EventLoopService(std::wstring name);
  EventLoopService(const EventLoopService&) = delete;
  EventLoopService& operator=(const EventLoopService&) = delete;
  // Stops the loop; destroyed on its own worker thread, the worker is left to end by itself.
  ~EventLoopService();

  const std::wstring& Name() const noexcept;
  // Ends the worker thread: queued handlers stay queued until the next start. Called on the
  // worker itself, the context is stopped and then std::system_error "boost thread: trying
  // joining itself" (resource deadlock) is thrown.
  void Stop();
  // Whether a worker thread runs the loop now.
  bool HasWorker() const;

  Impl& GetImpl() noexcept { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quor
