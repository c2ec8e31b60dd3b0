// quor::blcore::FutureInvokeThreadManagerTask: the base of every call the future-invoke executor
// runs away from its caller. It remembers its creator (the session, the context id, the thread
// and its log identifiers) so that Run executes it in a copy of the creator's context.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "core/runtime/current_context_id.h"
#include "core/runtime/thread.h"

namespace quor {
class IContext;
}

namespace quor::blcore {

class FutureInvokeThreadManagerTask {
 public:
  // Extra codes of the records that frame a run on another carrier.
  static constexpr std::int32_t kStartedCode = 34;
  static constexpr std::int32_t kFinishedCode = 35;

  // Captures the calling thread's session, context id, kernel thread id and log identifiers.
  FutureInvokeThreadManagerTask();
  FutureInvokeThreadManagerTask(const FutureInvokeThreadManagerTask&) = delete;
  FutureInvokeThreadManagerTask& operator=(const FutureInvokeThreadManagerTask&) = delete;
  virtual ~FutureInvokeThreadManagerTask();

  virtual void Reserved() {}
  // The call's body; fulfils the future.
  virtual void Execute() = 0;
  // Fulfils the future with an error.
  virtual void SetException(std::exception_ptr error) = 0;
  virtual IContext& GetContext();

  // Runs the task on the current carrier. In the creator's own context it simply executes;
  // elsewhere it installs the captured session for the run, marks the context "IsChildThread",
  // and writes the started (34) and finished (35) records at level 4 under the worker's thread
  // id and the creator's log identifiers. Whatever escapes goes to SetException; Run itself
  // never throws.
  void Run();

 private:
  void WriteRunRecord(const wchar_t* format, std::int32_t code, std::int64_t worker);

  std::optional<quor::detail::LocalSlots> capturedSlots_;
  ContextId creatorContextId_;
  // Part of the creator's record; the run records name the worker's thread.
  std::int64_t creatorThreadId_ = 0;
  std::uint8_t creatorLogIds_[16] = {};
};

// The group of the calls made in the calling context: the text under key 18 of the current
// context, empty when it has none.
std::wstring CurrentGroupKey();

}  // namespace quor::blcore
