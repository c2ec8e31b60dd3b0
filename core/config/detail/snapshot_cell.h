// SnapshotCell<T>: an atomically replaced shared_ptr<const T> for many readers and rare writers.
// libstdc++ 12's std::atomic<std::shared_ptr> releases its internal lock bit with relaxed order
// after a load, so a reader's copy of the pointer is not ordered before the next store (and
// ThreadSanitizer reports it); this cell orders both sides.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace quor::detail {

template <class T>
class SnapshotCell {
 public:
  SnapshotCell() = default;
  SnapshotCell(const SnapshotCell&) = delete;
  SnapshotCell& operator=(const SnapshotCell&) = delete;

  // The current value with a reference of the caller's own; a later Store does not change it.
  std::shared_ptr<const T> Load() const noexcept {
    Guard guard(busy_);
    return value_;
  }

  // Publishes a new value; the old one lives while a reader still holds it.
  void Store(std::shared_ptr<const T> value) noexcept {
    {
      Guard guard(busy_);
      value_.swap(value);
    }
    // The old value (now in `value`) is released outside the guard: its destructor may be long.
  }

 private:
  // Held only for a pointer copy or swap: a few instructions, so spinning beats sleeping.
  class Guard {
   public:
    explicit Guard(std::atomic_flag& flag) noexcept : flag_(flag) {
      while (flag_.test_and_set(std::memory_order_acquire)) {
        while (flag_.test(std::memory_order_relaxed)) {
        }
      }
    }
    ~Guard() { flag_.clear(std::memory_order_release); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    std::atomic_flag& flag_;
  };

  mutable std::atomic_flag busy_;
  std::shared_ptr<const T> value_;
};

}  // namespace quor::detail
