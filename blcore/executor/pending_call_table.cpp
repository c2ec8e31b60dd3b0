// The random draw over the pending-call queues.
#include "blcore/executor/pending_call_table.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <utility>

#include "blcore/executor/future_invoke_task.h"

namespace quor::blcore {

namespace {

// One generator for the process, seeded once; draws are serialised.
std::size_t DrawIndex(std::size_t size) {
  static std::mutex mutex;
  static std::mt19937 generator = [] {
    std::random_device device("default");
    return std::mt19937(device());
  }();
  std::lock_guard lock(mutex);
  // Both bounds are inclusive, so size 3 gives 0, 1 or 2. The size must not be zero: 0 - 1 would
  // wrap to the largest value.
  return std::uniform_int_distribution<std::size_t>(0, size - 1)(generator);
}

}  // namespace

void PendingCallTable::Add(std::wstring groupKey, std::shared_ptr<IPendingCallQueue> queue) {
  entries_.push_back({std::move(groupKey), std::move(queue)});
}

std::unique_ptr<FutureInvokeThreadManagerTask> PendingCallTable::Take(std::wstring& groupKey) {
  groupKey.clear();
  while (!entries_.empty()) {
    const Entry& entry = entries_[DrawIndex(entries_.size())];
    groupKey = entry.groupKey;
    if (std::unique_ptr<FutureInvokeThreadManagerTask> task = entry.queue->TakeNext()) return task;
    // This copy keeps the queue alive and gives the predicate a fixed value to compare with, since
    // `entry` refers into the vector that the erase shifts. With entries A, B, A and A found
    // empty, both A entries go and the next draw is over B alone.
    const std::shared_ptr<IPendingCallQueue> empty = entry.queue;
    std::erase_if(entries_, [&](const Entry& e) { return e.queue == empty; });
  }
  groupKey.clear();
  return nullptr;
}

}  // namespace quor::blcore
