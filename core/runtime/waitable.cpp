// Ready-callback bookkeeping shared by every waitable: registration, removal and dispatch.
#include "core/runtime/waitable.h"

#include <functional>
#include <utility>

namespace quor {

struct Waitable::ReadyCallbackEntry {
  // Recursive so that a callback may remove itself while the dispatcher holds this lock.
  std::recursive_mutex mutex;
  Callback callback;
  bool running = false;
  EntryList::iterator position;
  bool in_list = false;
};

namespace {

// Runs an entry's callback with its running flag raised, lowering it also when it throws.
void RunEntryLocked(Waitable::ReadyCallbackEntry& entry);

}  // namespace

Waitable::~Waitable() = default;

void Waitable::CallWaitHandlerLocked() {
  if (wait_handler_) wait_handler_();
}

Waitable::ReadyCallbackHandle Waitable::AddReadyCallback(Callback callback) {
  std::unique_lock lock(mutex_);
  const bool was_set = IsSet();
  if (was_set && IsReadyFinal()) {
    lock.unlock();
    if (!callback) throw std::bad_function_call();
    callback();
    return {};
  }
  auto entry = std::make_shared<ReadyCallbackEntry>();
  entry->callback = std::move(callback);
  entry->position = callbacks_.insert(callbacks_.end(), entry);
  entry->in_list = true;
  if (!IsSet()) CallWaitHandlerLocked();
  ReadyCallbackHandle handle = entry;
  if (was_set) {
    // A resettable waitable that is set now: the new callback runs once at once and stays.
    lock.unlock();
    std::lock_guard entry_lock(entry->mutex);
    if (!entry->callback) throw std::bad_function_call();
    RunEntryLocked(*entry);
  }
  return handle;
}

void Waitable::RemoveReadyCallback(const ReadyCallbackHandle& handle) {
  std::shared_ptr<ReadyCallbackEntry> entry = handle.lock();
  if (!entry) return;
  {
    std::lock_guard lock(mutex_);
    if (entry->in_list) {
      callbacks_.erase(entry->position);
      entry->in_list = false;
    }
  }
  // Taking the entry lock waits for a run on another thread to finish; a run on this thread
  // (the callback removing itself) shows as the running flag, and its callable must stay alive.
  std::unique_lock entry_lock(entry->mutex);
  if (entry->running) return;
  Callback callback = std::move(entry->callback);
  entry->callback = nullptr;
  entry_lock.unlock();
  // `callback` is destroyed here, outside every lock.
}

void Waitable::SetWaitHandler(Callback handler) {
  std::lock_guard lock(mutex_);
  wait_handler_.swap(handler);
  handler = nullptr;
}

void Waitable::Set() {
  std::unique_lock lock(mutex_);
  DispatchReadyLocked(lock);
}

void Waitable::DispatchReadyLocked(std::unique_lock<std::mutex>& lock) {
  EntryList taken;
  if (IsReadyFinal()) {
    taken.splice(taken.end(), callbacks_);
    for (auto& entry : taken) entry->in_list = false;
  } else {
    taken = callbacks_;
  }
  lock.unlock();
  while (!taken.empty()) {
    std::shared_ptr<ReadyCallbackEntry> entry = std::move(taken.front());
    taken.pop_front();
    std::lock_guard entry_lock(entry->mutex);
    if (entry->callback) RunEntryLocked(*entry);
  }
}

namespace {

void RunEntryLocked(Waitable::ReadyCallbackEntry& entry) {
  struct RunningFlag {
    bool& flag;
    explicit RunningFlag(bool& f) : flag(f) { flag = true; }
    ~RunningFlag() { flag = false; }
  } running(entry.running);
  entry.callback();
}

}  // namespace

}  // namespace quor
