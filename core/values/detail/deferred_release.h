// Holds given back in batches while one value is torn down. Each key and each parsed text gives
// back its hold on a shared block with an atomic operation, and a locked instruction apiece both
// costs and keeps the processor from overlapping the cache misses of a large tree's teardown.
// The members of a document repeat a few keys and their texts sit side by side in a few chunks,
// so while a scope is open the holds are counted per block and given back once, at the latest
// when the outermost scope ends. A block then lives a little longer than its last holder; nothing
// reads it in between.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace quor::detail {

class DeferredReleases {
 public:
  // Gives back count holds on block, freeing it when they were the last.
  using Settle = void (*)(void* block, std::size_t count) noexcept;

  // Defers this thread's releases until it ends, unless an outer scope already does.
  class Scope;

  // True when the release was taken over by the open scope; false when the caller gives the hold
  // back itself.
  static bool Defer(void* block, Settle settle) noexcept {
    DeferredReleases* releases = active_;
    if (releases == nullptr) return false;
    releases->Add(block, settle);
    return true;
  }

 private:
  struct Slot {
    void* block;
    Settle settle;
    std::size_t count;
  };
  // Enough for the keys of a few nested shapes and the chunk of their texts.
  static constexpr std::size_t kSlots = 64;  // one bit each in used_

  constexpr DeferredReleases() noexcept = default;

  void Add(void* block, Settle settle) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    const std::size_t index = ((address >> 4) ^ (address >> 10)) % kSlots;
    Slot& slot = slots_[index];
    const std::uint64_t bit = std::uint64_t{1} << index;
    if ((used_ & bit) != 0) {
      if (slot.block == block) {
        ++slot.count;
        return;
      }
      slot.settle(slot.block, slot.count);
    }
    used_ |= bit;
    slot = Slot{block, settle, 1};
  }
  void SettleAll() noexcept {
    for (; used_ != 0; used_ &= used_ - 1) {
      const Slot& slot = slots_[std::countr_zero(used_)];
      slot.settle(slot.block, slot.count);
    }
  }

  // Slots are read only where their bit is set, so a scope costs nothing to open.
  std::uint64_t used_ = 0;
  Slot slots_[kSlots] = {};
  // Each thread's slots, and the scope that fills them: none, or this thread's own.
  static thread_local DeferredReleases this_thread_;
  static inline constinit thread_local DeferredReleases* active_ = nullptr;
};

inline constinit thread_local DeferredReleases DeferredReleases::this_thread_{};

class DeferredReleases::Scope {
 public:
  Scope() noexcept : outermost_(active_ == nullptr) {
    if (outermost_) active_ = &this_thread_;
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope() {
    if (outermost_) {
      active_ = nullptr;
      this_thread_.SettleAll();
    }
  }

 private:
  bool outermost_;
};

}  // namespace quor::detail
