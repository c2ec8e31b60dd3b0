// The coroutine path: queueing tasks for the junctions, the inline fall-back and the per-group
// counting.
#include "blcore/executor/future_invoke_spawn.h"

#include <limits>

#include "blcore/executor/future_invoke_task.h"
#include "core/log/log.h"

namespace quor::blcore {

namespace {

constexpr wchar_t kInlineText[] =
    L"Не удалось запустить корутину для выполнения future-invoke Метод будет выполнен синхронно";
constexpr wchar_t kSchedulerType[] = L"template";
// Enough to wake every junction that waits, and more than they could ever take.
constexpr std::uint64_t kCloseRelease = std::numeric_limits<std::int64_t>::max();

}  // namespace

// The body of a spawn command: runs the task while the queue exists, then counts it finished.
struct FutureInvokeJunctionQueue::CommandBody {
  std::shared_ptr<FutureInvokeThreadManagerTask> task;
  std::wstring groupKey;
  FutureInvokeJunctionQueue* queue;
  std::weak_ptr<FutureInvokeJunctionQueue> weakQueue;

  void operator()() {
    const std::shared_ptr<FutureInvokeJunctionQueue> alive = weakQueue.lock();
    if (!alive) return;  // the task is released unrun: its promise breaks
    task->Run();
    if (groupKey.empty()) return;
    try {
      queue->Finished(groupKey);
    } catch (...) {
    }
  }
};

FutureInvokeJunctionQueue::FutureInvokeJunctionQueue(std::uint64_t capacity)
    : capacity_(capacity), wakeUp_(0, std::numeric_limits<std::uint64_t>::max()) {}

FutureInvokeJunctionQueue::~FutureInvokeJunctionQueue() = default;

void FutureInvokeJunctionQueue::Close() {
  std::deque<std::shared_ptr<fiber::junction::CommandBase>> dropped;
  bool release = false;
  {
    std::lock_guard lock(mutex_);
    pendingCalls_.Clear();
    dropped.swap(commands_);
    closed_ = true;
    release = !wakeUpReleased_;
    wakeUpReleased_ = true;
  }
  dropped.clear();  // outside the lock: a broken promise may run its future's callbacks
  if (release) wakeUp_.Release(kCloseRelease);
}

bool FutureInvokeJunctionQueue::Push(std::shared_ptr<fiber::junction::CommandBase> command) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    // No junction takes commands from a closed queue: the command is dropped unrun.
    lock.unlock();
    return false;
  }
  commands_.push_back(std::move(command));
  wakeUp_.Release();
  return true;
}

std::shared_ptr<fiber::junction::CommandBase> FutureInvokeJunctionQueue::Pop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!commands_.empty() || !pendingCalls_.Empty() || closed_) break;
    }
    wakeUp_.Acquire();
  }
  std::lock_guard lock(mutex_);
  if (!commands_.empty()) {
    std::shared_ptr<fiber::junction::CommandBase> command = std::move(commands_.front());
    commands_.pop_front();
    return command;
  }
  if (!pendingCalls_.Empty()) {
    std::wstring groupKey;
    if (std::unique_ptr<FutureInvokeThreadManagerTask> task = pendingCalls_.Take(groupKey)) {
      return CreateJunctionCommand(groupKey, std::move(task));
    }
  }
  return nullptr;
}

std::size_t FutureInvokeJunctionQueue::Size() {
  std::lock_guard lock(mutex_);
  return commands_.size();
}

void FutureInvokeJunctionQueue::Spawn(std::shared_ptr<FutureInvokeThreadManagerTask> task) {
  std::shared_ptr<fiber::junction::CommandBase> dropped;
  std::lock_guard lock(mutex_);
  if (closed_) {
    dropped = CreateJunctionCommand(CurrentGroupKey(), std::move(task));
    return;  // unrun, as the commands the close dropped
  }
  commands_.push_back(CreateJunctionCommand(CurrentGroupKey(), std::move(task)));
  wakeUp_.Release();
}

void FutureInvokeJunctionQueue::ExecuteInline(std::shared_ptr<FutureInvokeThreadManagerTask> task) {
  log::Log(logging::kLevelExtended, kInlineText);
  std::shared_ptr<fiber::junction::CommandBase> command;
  {
    std::lock_guard lock(mutex_);
    command = CreateJunctionCommand(CurrentGroupKey(), std::move(task));
  }
  command->Execute();
}

std::shared_ptr<fiber::junction::CommandBase> FutureInvokeJunctionQueue::CreateJunctionCommand(
    const std::wstring& groupKey, std::shared_ptr<FutureInvokeThreadManagerTask> task) {
  if (!groupKey.empty()) {
    GroupEntry& entry = groups_[groupKey];
    ++entry.pendingCount;
    entry.allDone.Reset();
  }
  using Command = fiber::junction::SpawnCommand<CommandBody, FutureInvokeJunctionQueue>;
  return std::make_shared<Command>(CommandBody{std::move(task), groupKey, this, weak_from_this()});
}

void FutureInvokeJunctionQueue::Finished(const std::wstring& groupKey) {
  std::lock_guard lock(mutex_);
  auto it = groups_.find(groupKey);
  if (it == groups_.end()) return;
  if (it->second.pendingCount-- == 1) it->second.allDone.Set();
}

int FutureInvokeJunctionQueue::PendingCount(const std::wstring& groupKey) {
  std::lock_guard lock(mutex_);
  auto it = groups_.find(groupKey);
  return it == groups_.end() ? 0 : it->second.pendingCount;
}

bool FutureInvokeJunctionQueue::AllDone(const std::wstring& groupKey) {
  std::lock_guard lock(mutex_);
  auto it = groups_.find(groupKey);
  return it == groups_.end() || it->second.allDone.IsSet();
}

SpawnController::SpawnController(const std::wstring& schedulerType, int maximum, int count) {
  if (schedulerType != kSchedulerType || maximum <= 0) return;
  queue = std::make_shared<FutureInvokeJunctionQueue>(static_cast<std::uint64_t>(maximum));
  const unsigned long perJunction =
      count > 1 ? static_cast<unsigned long>(maximum) / static_cast<unsigned long>(count)
                : static_cast<unsigned long>(maximum);
  junctions.reserve(static_cast<std::size_t>(count));  // a negative count: "vector::reserve"
  for (int i = 0; i < count; ++i) {
    junctions.push_back(
        std::make_shared<fiber::junction::Junction>(queue, perJunction, true, true));
    junctionThreads.insert(junctions.back()->ThreadId());
  }
}

SpawnController::~SpawnController() {
  // Each junction stops as its last reference goes; the queue goes after them.
  junctions.clear();
}

}  // namespace quor::blcore
