// quor::PipeEventImpl: a manual-reset event on an anonymous pipe, so that its readable end can
// also be watched by a poll or event loop; a forked child gets a fresh, unset event.
#pragma once

#include <memory>
#include <optional>

#include "core/runtime/fork_handler.h"

namespace quor {

// The event interface.
class EventImpl {
 public:
  virtual ~EventImpl() = default;
  virtual void Set() = 0;
  virtual bool IsSet() = 0;
  virtual void Reset() = 0;
  // True when the event was set within `timeout_ms` (negative: no limit); does not reset it.
  virtual bool Wait(int timeout_ms) = 0;
  // A descriptor that is readable while the event is set.
  virtual std::optional<int> NativeHandle() = 0;
};

//   auto event = MakePipeEvent();  event->Set();  event->Wait(0) == true;  event->Reset();
class PipeEventImpl : public EventImpl, public ForkHandler {
 public:
  PipeEventImpl();
  ~PipeEventImpl() override;

  void Set() override;
  bool IsSet() override;
  void Reset() override;
  bool Wait(int timeout_ms) override;
  std::optional<int> NativeHandle() override { return read_fd_; }

  void AfterForkInChild() override;

 private:
  void CreatePipe();
  void ClosePipe() noexcept;

  int read_fd_ = -1;
  int write_fd_ = -1;
};

// A new unset event; throws quor::Exception "Unable to create pipe" when no pipe can be made.
std::shared_ptr<EventImpl> MakePipeEvent();

// poll() on one descriptor for input, going on after interruptions with what is left of the
// timeout (negative: no limit); returns poll's result. Other failures throw quor::Exception.
int PollWithRetry(int fd, int timeout_ms);

}  // namespace quor
