// The future-invoke executor: pooled and temporary workers, the inline fall-back, the reaper
// of idle temporary workers and the hand-over to the coroutine path.
#include "blcore/executor/future_invoke_thread_manager.h"

#include <utility>

#include "blcore/loops/event_loop_service.h"
#include "blcore/executor/future_invoke_spawn.h"
#include "blcore/executor/future_invoke_thread_manager_impl.h"
#include "blcore/loops/service_pool.h"
#include "core/config/config.h"
#include "core/log/log.h"
#include "core/log/log_context.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"

namespace quor::blcore {

namespace {

constexpr wchar_t kMaxThreadsKey[] =
    L"Ядро.Сервер приложений.МаксимальноеКоличествоВнутреннихПотоков";
constexpr wchar_t kSchedulerTypeKey[] = L"Ядро.Сервер приложений.ТипПланировщикаКорутин";
constexpr wchar_t kMaxCoroutinesKey[] =
    L"Ядро.Сервер приложений.МаксимальноеЧислоВнутреннихКорутин";
constexpr wchar_t kCoroutineThreadsKey[] =
    L"Ядро.Сервер приложений.КоличествоКорутинизированныхВнутреннихПотоков";

constexpr wchar_t kPooledName[] = L"FutureInvoke";
constexpr wchar_t kTemporaryName[] = L"TmpFutureInvoke";
constexpr wchar_t kInlineWorkerText[] =
    L"В процессе достигнуто максимальное количество потоков для выполнения future-invoke. Метод "
    L"будет выполнен синхронно";
constexpr wchar_t kWorkerErrorPrefix[] = L"Ошибка в потоке future-invoke: ";
constexpr wchar_t kWorkerUnknownErrorText[] = L"Неизвестная ошибка в потоке future-invoke";

void RunInline(std::unique_ptr<FutureInvokeThreadManagerTask> task) {
  log::Log(logging::kLevelExtended, kInlineWorkerText);
  task->Run();
  task.reset();
}

}  // namespace

FutureInvokeSettings FutureInvokeSettings::FromConfiguration() {
  const Config& config = Config::Instance();
  FutureInvokeSettings settings;
  // With nothing configured the pool has 16 threads, and the empty scheduler type and 0 coroutines
  // keep the coroutine path off.
  settings.maxThreads = config.GetIntOr(kMaxThreadsKey, 16);
  settings.schedulerType = config.GetStringOr(kSchedulerTypeKey, std::wstring());
  settings.maxCoroutines = config.GetIntOr(kMaxCoroutinesKey, 0);
  settings.coroutineThreads = config.GetIntOr(kCoroutineThreadsKey, 1);
  return settings;
}

// ---- Workers

namespace detail {

// Leaves the loop only when RunPass reports a stop. An exception is logged and the next pass
// begins, so a failed job does not cost the pool its thread.
void TaskExecutionThread::ThreadFunc(const StopToken& token) {
  for (;;) {
    try {
      if (!RunPass(token)) return;
    } catch (const Exception& e) {
      LogError(kWorkerErrorPrefix + e.Details());
    } catch (const std::exception& e) {
      LogError(kWorkerErrorPrefix + FromUtf8(BinaryStringView(e.what())));
    } catch (...) {
      LogError(kWorkerUnknownErrorText);
    }
  }
}

bool TaskExecutionThread::RunPass(const StopToken& token) {
  std::shared_ptr<FutureInvokeThreadManagerTask> task;
  {
    std::unique_lock lock(slotMutex);
    // The predicate also catches a job stored before the wait began, whose notification had no one
    // to wake.
    wakeUp.Wait(lock, token, [this] { return slot.has_value(); });
    if (!slot) return false;  // stopped while idle
    // Only the task is copied; the slot stays filled during the run because Finish still needs its
    // callback and condition.
    task = slot->task;
  }
  // A job in hand runs to its end even when a stop was requested meanwhile.
  try {
    task->Run();
  } catch (...) {
    Finish(task);
    throw;
  }
  Finish(task);
  return true;
}

// Empties the slot under the lock but calls onFinished after releasing it. The callback may hand
// this same worker its next job, which locks slotMutex and fills the slot: called under the lock
// it would deadlock, and a reset after it would erase the new job.
void TaskExecutionThread::Finish(std::shared_ptr<FutureInvokeThreadManagerTask>& task) {
  std::function<void()> onFinished;
  std::shared_ptr<Condition> done;
  {
    std::lock_guard lock(slotMutex);
    onFinished = std::move(slot->onFinished);
    done = slot->done;
    slot.reset();
  }
  task.reset();  // the task (and a promise it still holds) goes before anyone hears of the end
  done->Set();
  if (onFinished) onFinished();
}

}  // namespace detail

// ---- Impl

FutureInvokeThreadManager::Impl::Impl(const FutureInvokeSettings& settings, EventLoopService& loop)
    : freeThreadPermits_(settings.maxThreads),
      spawnController_(std::make_shared<SpawnController>(
          settings.schedulerType, settings.maxCoroutines, settings.coroutineThreads)) {
  reaperTimer_ = std::make_unique<Timer>([this] { Reap(); }, settings.reaperInterval,
                                         settings.reaperMilliseconds);
  reaperTimer_->Start(loop, false);
}

FutureInvokeThreadManager::Impl::~Impl() {
  // The pooled workers first: none can be taken any more (returning ones raise the permits to
  // 0 at most); a busy one finishes its job before it ends.
  std::vector<detail::TaskExecutionThread*> pooled;
  {
    std::lock_guard lock(listMutex_);
    // With 3 busy and 2 idle workers the count becomes -5, and the 3 returning bring it to -2 at
    // most. AcquirePermit needs at least 1, so later pooled calls run inline.
    freeThreadPermits_.store(-static_cast<std::int32_t>(busyThreads_.size() + idleThreads_.size()));
    for (auto& worker : idleThreads_) pooled.push_back(&worker);
    for (auto& worker : busyThreads_) pooled.push_back(&worker);
    for (auto* worker : pooled) worker->thread.RequestStop();
  }
  // Joined without listMutex_, since a busy worker needs that mutex in OnJobFinished to return to
  // the idle list.
  StopAndJoin(pooled);
  {
    std::lock_guard lock(listMutex_);
    idleThreads_.clear();
    busyThreads_.clear();
  }
  // Stopped before the temporary workers are gathered, because Reap moves idle ones into a list of
  // its own and destroys them, which would leave dangling pointers in the vector below.
  reaperTimer_->Stop();  // waits for a reaper that is running
  {
    std::lock_guard lock(pendingMutex_);
    // Cleared after the pooled workers are joined: until they end, they still take pending calls
    // as they finish their jobs.
    pendingCalls_.Clear();
  }
  reaperTimer_.reset();
  spawnController_.reset();
  // Temporary workers, idle and busy, end before their lists go: a busy one that finishes
  // moves itself into the idle list.
  std::vector<detail::TaskExecutionThread*> temporary;
  {
    std::lock_guard lock(listMutex_);
    // The pointers stay valid when a busy worker moves itself to the idle list, as splice relinks
    // list nodes without relocating them.
    for (auto& worker : idleTemporaryThreads_) temporary.push_back(&worker);
    for (auto& worker : busyTemporaryThreads_) temporary.push_back(&worker);
    for (auto* worker : temporary) worker->thread.RequestStop();
  }
  StopAndJoin(temporary);
  {
    std::lock_guard lock(registryMutex_);
    // The registry holds iterators into the worker lists, so it is emptied before the nodes go.
    taskRegistry_.clear();
  }
  idleTemporaryThreads_.clear();
  busyTemporaryThreads_.clear();
}

void FutureInvokeThreadManager::Impl::StopAndJoin(
    const std::vector<detail::TaskExecutionThread*>& workers) {
  // All are asked to stop before the first join, so they wind down side by side and the wait is
  // not the sum of their endings.
  for (auto* worker : workers) worker->thread.RequestStop();
  for (auto* worker : workers) {
    if (worker->thread.Joinable()) worker->thread.Join();
  }
}

// Picks the carrier. TemporaryThread uses a worker outside the pool's limit; a mode other than
// PooledThread goes to the junctions if there are some; the rest needs a pool permit and runs on
// the caller without one. A null task is ignored.
void FutureInvokeThreadManager::Impl::Execute(std::unique_ptr<FutureInvokeThreadManagerTask> task,
                                              int mode) {
  if (!task) return;
  if (mode == TemporaryThread) {
    WorkerIt worker;
    {
      std::lock_guard lock(listMutex_);
      if (!idleTemporaryThreads_.empty()) {
        busyTemporaryThreads_.splice(busyTemporaryThreads_.begin(), idleTemporaryThreads_,
                                     idleTemporaryThreads_.begin());
        worker = busyTemporaryThreads_.begin();
      } else {
        worker = CreateWorkerLocked(busyTemporaryThreads_, kTemporaryName);
      }
    }
    // The group key is read here, on the caller's thread, because it comes from the caller's
    // context.
    ExecuteTaskOnThread(worker, std::move(task), CurrentGroupKey(), true);
    return;
  }
  if (mode != PooledThread && spawnController_->HasJunctions()) {
    SpawnOnJunction(std::move(task));
    return;
  }
  // A permit stands for one pooled worker that is not busy. With a limit of 16 and 16 jobs
  // running, the 17th call finds 0 permits and runs inline; a limit of 0 makes every pooled call
  // inline.
  if (!AcquirePermit()) {
    RunInline(std::move(task));
    return;
  }
  WorkerIt worker;
  try {
    std::lock_guard lock(listMutex_);
    if (!idleThreads_.empty()) {
      busyThreads_.splice(busyThreads_.begin(), idleThreads_, idleThreads_.begin());
      worker = busyThreads_.begin();
    } else {
      worker = CreateWorkerLocked(busyThreads_, kPooledName);
    }
  } catch (...) {
    // Gives the permit back when no worker could be started; otherwise the pool would stay one
    // smaller.
    freeThreadPermits_.fetch_add(1);
    throw;
  }
  ExecuteTaskOnThread(worker, std::move(task), CurrentGroupKey(), false);
}

bool FutureInvokeThreadManager::Impl::AcquirePermit() {
  std::int32_t permits = freeThreadPermits_.load();
  while (permits >= 1) {
    // A failed exchange reloads permits and the loop tests it again, so two callers racing for the
    // last permit cannot both get it.
    if (freeThreadPermits_.compare_exchange_weak(permits, permits - 1)) return true;
  }
  return false;
}

FutureInvokeThreadManager::Impl::WorkerIt FutureInvokeThreadManager::Impl::CreateWorkerLocked(
    detail::WorkerList& list, const wchar_t* name) {
  // The node comes first because the thread's function captures a reference to it, which later
  // splices keep valid. If the thread cannot start, the node is removed, so no list holds a worker
  // without a thread. The caller holds listMutex_.
  list.emplace_front();
  detail::TaskExecutionThread& worker = list.front();
  try {
    worker.thread =
        Thread(std::wstring(name), [&worker](const StopToken& token) { worker.ThreadFunc(token); });
  } catch (...) {
    list.pop_front();
    throw;
  }
  return list.begin();
}

void FutureInvokeThreadManager::Impl::ExecuteTaskOnThread(
    WorkerIt worker, std::unique_ptr<FutureInvokeThreadManagerTask> task,
    const std::wstring& groupKey, bool temporary) {
  std::shared_ptr<FutureInvokeThreadManagerTask> shared(std::move(task));
  unsigned number = 0;
  {
    // Registered before the job reaches the slot: a quick worker could otherwise finish and erase
    // the number before it was added, leaving a stale entry.
    std::lock_guard lock(registryMutex_);
    number = nextTaskNumber_++;
    if (!groupKey.empty()) taskRegistry_[groupKey].emplace(number, worker);
  }
  // Captures the key by value, since the callback runs on the worker after the caller's string may
  // be gone.
  auto onFinished = [this, worker, groupKey, number, temporary] {
    OnJobFinished(worker, groupKey, number, temporary);
  };
  {
    std::lock_guard lock(worker->slotMutex);
    // A worker taken from an idle list or just made never holds a job.
    worker->slot.emplace(
        detail::Job{std::move(shared), std::make_shared<Condition>(), std::move(onFinished)});
  }
  // Notified after the lock is released, so the woken worker does not run straight into a held
  // mutex.
  worker->wakeUp.NotifyOne();
}

// Runs on the worker's own thread, from Finish, once its slot is empty. A temporary worker just
// becomes idle; a pooled one first looks for a pending call and gives up its permit only when
// there is none.
void FutureInvokeThreadManager::Impl::OnJobFinished(WorkerIt worker, const std::wstring& groupKey,
                                                    unsigned number, bool temporary) {
  if (!groupKey.empty()) {
    std::lock_guard lock(registryMutex_);
    auto entry = taskRegistry_.find(groupKey);
    if (entry != taskRegistry_.end()) {
      entry->second.erase(number);
      // Dropping an emptied group keeps the registry from growing with every key ever used.
      if (entry->second.empty()) taskRegistry_.erase(entry);
    }
  }
  if (temporary) {
    std::lock_guard lock(listMutex_);
    idleTemporaryThreads_.splice(idleTemporaryThreads_.begin(), busyTemporaryThreads_, worker);
    return;
  }
  std::unique_ptr<FutureInvokeThreadManagerTask> pending;
  std::wstring pendingKey;
  {
    std::lock_guard lock(pendingMutex_);
    pending = pendingCalls_.Take(pendingKey);
  }
  if (pending) {
    // The worker stays busy and takes the call in its next pass.
    ExecuteTaskOnThread(worker, std::move(pending), pendingKey, false);
    return;
  }
  {
    std::lock_guard lock(listMutex_);
    idleThreads_.splice(idleThreads_.begin(), busyThreads_, worker);
  }
  // Raised only after the worker is in the idle list. In the other order a caller could get the
  // permit, find no idle worker and create a thread beyond the limit.
  freeThreadPermits_.fetch_add(1);
}

void FutureInvokeThreadManager::Impl::Reap() {
  detail::WorkerList taken;
  {
    std::lock_guard lock(listMutex_);
    // After the swap Execute can no longer pick these workers, and they can be joined without
    // holding the lock. A worker that becomes idle meanwhile waits for the next tick.
    taken.swap(idleTemporaryThreads_);
  }
  std::vector<detail::TaskExecutionThread*> workers;
  for (auto& worker : taken) workers.push_back(&worker);
  // Must end before taken is destroyed, because the threads use the slot and mutex inside its
  // nodes.
  StopAndJoin(workers);
}

void FutureInvokeThreadManager::Impl::SpawnOnJunction(
    std::unique_ptr<FutureInvokeThreadManagerTask> task) {
  std::shared_ptr<FutureInvokeThreadManagerTask> shared(std::move(task));
  SpawnController& controller = *spawnController_;
  FutureInvokeJunctionQueue& queue = *controller.queue;
  std::uint64_t busy = 0;
  for (const auto& junction : controller.junctions) busy += junction->BusyFibers();
  // Queued commands and running fibers count together: with a capacity of 100, 60 queued and 40
  // busy make the caller run the task itself, while 59 and 40 still let it be queued.
  if (queue.Size() + busy >= queue.Capacity()) {
    queue.ExecuteInline(std::move(shared));
    return;
  }
  // The only junction's thread is the caller's own. If the caller blocked it waiting for the
  // result, the queued task could never start, so it runs at once.
  if (controller.junctions.size() == 1 && controller.junctions.front()->IsJunctionThread() &&
      !controller.junctions.front()->MayWaitInFiber()) {
    queue.ExecuteInline(std::move(shared));
    return;
  }
  // Declared outside the if so that the cleared log context lasts through Spawn. Callers already
  // on a junction thread keep theirs.
  std::optional<log::ThreadContextScope> cleared;
  if (!controller.junctionThreads.contains(pthread_self())) {
    cleared.emplace(log::SetCurrentThreadContext(nullptr));
  }
  queue.Spawn(std::move(shared));
}

FutureInvokeThreadManager::Impl::Counts FutureInvokeThreadManager::Impl::GetCounts() {
  // The lock makes the four list sizes agree with each other; the permits are atomic and may
  // change meanwhile, as Execute takes them without this lock.
  std::lock_guard lock(listMutex_);
  return Counts{busyThreads_.size(), idleThreads_.size(), busyTemporaryThreads_.size(),
                idleTemporaryThreads_.size(), freeThreadPermits_.load()};
}

// Counts jobs handed to pooled and temporary workers only; inline and coroutine runs do not enter
// the registry. An unknown group gives 0.
std::size_t FutureInvokeThreadManager::Impl::RegisteredTasks(const std::wstring& groupKey) {
  std::lock_guard lock(registryMutex_);
  auto entry = taskRegistry_.find(groupKey);
  return entry == taskRegistry_.end() ? 0 : entry->second.size();
}

// ---- The process-wide instance

FutureInvokeThreadManager& FutureInvokeThreadManager::Instance() {
  // Created on the first call, which is when the configuration is read; destroyed at process exit,
  // where the destructor waits for the workers.
  static FutureInvokeThreadManager manager;
  return manager;
}

FutureInvokeThreadManager::FutureInvokeThreadManager()
    : impl_(std::make_unique<Impl>(FutureInvokeSettings::FromConfiguration(),
                                   rpc::ServicePool::Instance()->EventLoop())) {}

FutureInvokeThreadManager::~FutureInvokeThreadManager() = default;

void FutureInvokeThreadManager::Execute(std::unique_ptr<FutureInvokeThreadManagerTask> task,
                                        int mode) {
  impl_->Execute(std::move(task), mode);
}

}  // namespace quor::blcore
