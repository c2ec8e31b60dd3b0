// quor::blcore::FutureInvokeThreadManager: the process-wide executor of business-logic calls
// away from the calling thread: on a coroutine of a fiber junction (when configured), a pooled
// "FutureInvoke" worker (at most the configured number) or a temporary "TmpFutureInvoke" worker
// (reaped when idle), else synchronously on the caller.
//   auto task = std::make_unique<MyTask>();  auto future = task->GetFuture();
//   FutureInvokeThreadManager::Instance().Execute(std::move(task),
//   FutureInvokeThreadManager::Default); future.Get();
#pragma once

#include <memory>
#include <string>

#include "blcore/executor/future_invoke_task.h"
#include "core/config/cached_option.h"

namespace quor::blcore {

// What the executor is made with. The process-wide instance reads it once from the
// configuration; tests give their own.
struct FutureInvokeSettings {
  int maxThreads = 16;
  std::wstring schedulerType;
  int maxCoroutines = 0;
  int coroutineThreads = 1;
  // The reaper of idle temporary workers: every 10 seconds.
  Value<long> reaperInterval{SimpleValue<long>{10}};
  int reaperMilliseconds = 0;

  // "Ядро.Сервер приложений.МаксимальноеКоличествоВнутреннихПотоков" (16),
  // "…ТипПланировщикаКорутин" (empty), "…МаксимальноеЧислоВнутреннихКорутин" (0),
  // "…КоличествоКорутинизированныхВнутреннихПотоков" (1).
  static FutureInvokeSettings FromConfiguration();
};

class FutureInvokeThreadManager {
 public:
  enum Mode : int {
    // A coroutine when junctions exist, else a pooled worker, else inline.
    Default = 0,
    // A pooled worker, else inline; never a coroutine.
    PooledThread = 1,
    // Always a temporary worker, never inline.
    TemporaryThread = 2,
  };

  class Impl;

  // Made on first use (reading the configuration, starting the reaper on the RPC service pool's
  // event loop); destroyed at normal exit.
  static FutureInvokeThreadManager& Instance();

  // Takes the task over and returns at once, or after running it inline (then destroyed here).
  // Any other mode behaves as Default.
  void Execute(std::unique_ptr<FutureInvokeThreadManagerTask> task, int mode);

  Impl& GetImpl() noexcept { return *impl_; }

 private:
  FutureInvokeThreadManager();
  ~FutureInvokeThreadManager();

  std::unique_ptr<Impl> impl_;
};

}  // namespace quor::blcore
