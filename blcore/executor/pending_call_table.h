// The table of pending calls a finishing worker consults before it goes idle: queues of calls
// per group key, drawn at random so that every group with pending work gets its turn. Nothing
// in the product adds to it yet.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quor::blcore {

class FutureInvokeThreadManagerTask;

class IPendingCallQueue {
 public:
  virtual ~IPendingCallQueue() = default;
  // The next call, or null when the queue has none.
  virtual std::unique_ptr<FutureInvokeThreadManagerTask> TakeNext() = 0;
};

// Not synchronised: its owner guards it.
class PendingCallTable {
 public:
  void Add(std::wstring groupKey, std::shared_ptr<IPendingCallQueue> queue);
  bool Empty() const noexcept { return entries_.empty(); }
  std::size_t Size() const noexcept { return entries_.size(); }
  void Clear() noexcept { entries_.clear(); }
  // A call of a queue drawn at random, with the queue's group key in `groupKey`; every entry of
  // a queue found empty is dropped and another drawn. Null (and an empty key) when none is left.
  std::unique_ptr<FutureInvokeThreadManagerTask> Take(std::wstring& groupKey);

 private:
  struct Entry {
    std::wstring groupKey;
    std::shared_ptr<IPendingCallQueue> queue;
  };
  std::vector<Entry> entries_;
};

}  // namespace quor::blcore
