/*
 * Keeps callbacks per group key in one process-wide table until a commit takes them out and runs
 * them. Registration checks the current group key and the count of living runners before it
 * touches the table, and a commit removes the whole group under the lock, then calls its callbacks
 * after the lock is released. The table pairs a recency list, newest first, with a map of
 * iterators into it, and both change together under one mutex. Filing into a group moves it to the
 * front, while groups at the back are evicted to make room.
 */
#include "blcore/executor/transaction_callbacks.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <utility>

#include "blcore/executor/future_invoke_task.h"
#include "core/text/uuid.h"

namespace quor::blcore {
namespace {

using CallbackList = std::vector<std::unique_ptr<INamedCallback>>;

// Groups of callbacks by transaction group, the least recently used evicted once their weights
// pass the capacity. Evicted callbacks are destroyed without being run.
class TransactionCallbackTable {
 public:
  // A bound on the sum of group weights, not on callbacks. Groups are filed with weight 1 however
  // many callbacks they hold, so this allows 1024 groups.
  static constexpr std::uint64_t kCapacity = 1024;

  void File(const std::wstring& key, std::unique_ptr<INamedCallback>& callback) {
    CallbackList evicted;
    {
      std::lock_guard lock(mutex_);
      if (index_.find(key) == index_.end()) {
        CallbackList empty;
        Put(key, empty, 1, evicted);
      }
      // Never null here: the key was either present or has just been put with weight 1, which is
      // within the capacity. The lookup also marks the group as the most recently used.
      Node* node = Find(key);
      node->callbacks.push_back(std::move(callback));
    }
    // `evicted` goes here, outside the lock.
  }

  CallbackList Take(const std::wstring& key) {
    std::lock_guard lock(mutex_);
    const auto found = index_.find(key);
    if (found == index_.end()) return {};
    CallbackList taken = std::move(found->second->callbacks);
    totalWeight_ -= found->second->weight;
    recency_.erase(found->second);
    index_.erase(found);
    return taken;
  }

  std::vector<std::wstring> Names(const std::wstring& key) {
    std::lock_guard lock(mutex_);
    std::vector<std::wstring> names;
    // Looks in the index directly because Find would move the group to the front.
    const auto found = index_.find(key);
    if (found == index_.end()) return names;
    for (const auto& callback : found->second->callbacks) names.push_back(callback->Name());
    return names;
  }

 private:
  struct Node {
    std::wstring key;
    CallbackList callbacks;
    std::uint64_t weight = 0;
  };
  using Recency = std::list<Node>;

  // The caller must hold the mutex. Splicing relinks the node without moving it in memory, so the
  // iterators in the index stay valid.
  Node* Find(const std::wstring& key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    recency_.splice(recency_.begin(), recency_, found->second);
    return &*found->second;
  }

  // Stores the list under the key, replacing what is there, and gathers displaced callbacks in
  // `evicted` so that the caller can destroy them after unlocking. The caller must hold the mutex.
  void Put(const std::wstring& key, CallbackList& list, std::uint64_t weight,
           CallbackList& evicted) {
    const bool present = Find(key) != nullptr;
    if (weight > kCapacity) {
      if (present) {
        const auto found = index_.find(key);
        totalWeight_ -= found->second->weight;
        MoveAll(found->second->callbacks, evicted);
        recency_.erase(found->second);
        index_.erase(found);
      }
      return;
    }
    // Makes room before inserting: with a total of 1024 and weight 1, 1024 > 1023 evicts one
    // group, and the insertion brings the total back to 1024. The subtraction cannot wrap, as
    // larger weights have returned above.
    while (totalWeight_ > kCapacity - weight && !recency_.empty()) {
      Node& oldest = recency_.back();
      totalWeight_ -= oldest.weight;
      MoveAll(oldest.callbacks, evicted);
      // The index entry goes first because the key is read from the node that pop_back destroys.
      index_.erase(oldest.key);
      recency_.pop_back();
    }
    // Looked up again because the eviction loop may have removed this very key.
    const auto found = index_.find(key);
    if (found != index_.end()) {
      std::swap(found->second->callbacks, list);
      totalWeight_ = totalWeight_ - found->second->weight + weight;
      found->second->weight = weight;
      return;
    }
    recency_.push_front(Node{key, std::move(list), weight});
    index_.emplace(key, recency_.begin());
    totalWeight_ += weight;
  }

  static void MoveAll(CallbackList& from, CallbackList& to) {
    for (auto& callback : from) to.push_back(std::move(callback));
    from.clear();
  }

  std::mutex mutex_;
  Recency recency_;
  std::map<std::wstring, Recency::iterator> index_;
  std::uint64_t totalWeight_ = 0;
};

// Lets the existence check answer without making the table itself.
std::atomic<bool> g_tableMade{false};
std::atomic<int> g_runners{0};

TransactionCallbackTable& Table() {
  static TransactionCallbackTable table;
  g_tableMade = true;
  return table;
}

}  // namespace

bool RegisterTransactionCallback(std::unique_ptr<INamedCallback>& callback) {
  const std::wstring key = CurrentGroupKey();
  // Checked before Table() is called, so a refused callback stays with the caller and does not
  // cause the table to be made.
  if (key.empty() || g_runners.load() == 0) return false;
  Table().File(key, callback);
  return true;
}

bool AddTransactionCallback(std::function<void()> function) {
  std::unique_ptr<INamedCallback> callback =
      std::make_unique<FunctionRpcCallback>(ToWString(GenerateUuid()), std::move(function));
  return RegisterTransactionCallback(callback);
}

TransactionCommitRunner::TransactionCommitRunner() { ++g_runners; }

TransactionCommitRunner::~TransactionCommitRunner() { --g_runners; }

void TransactionCommitRunner::Commit(const std::wstring& groupKey) {
  // The group leaves the table before anything runs, so a callback that files another one under
  // the same key starts a new group, which this loop does not run.
  CallbackList callbacks = Table().Take(groupKey);
  for (auto& callback : callbacks) (*callback)();
}

namespace testing {

std::vector<std::wstring> FiledCallbackNames(const std::wstring& groupKey) {
  return Table().Names(groupKey);
}

bool TransactionTableExists() { return g_tableMade.load(); }

}  // namespace testing

}  // namespace quor::blcore
