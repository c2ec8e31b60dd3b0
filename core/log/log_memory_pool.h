// The memory pool of log records and their texts: 256 KiB blocks, each thread carving one of its
// own without a lock and counting its own allocations and frees there without atomic operations,
// recycled through a small lock-free queue, so that logging threads rarely reach the heap and
// never wait for one another. A thread's block goes back when it ends.
//   void* p = LogMemoryPool::Allocate(176);  ...  LogMemoryPool::Free(p);
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

namespace quor::log {

class LogMemoryPool {
 public:
  static constexpr std::size_t kBlockSize = 262144;
  // The block's reference count takes the first 8 bytes.
  static constexpr std::size_t kBlockPayload = kBlockSize - 8;
  // Allocations whose size with header exceeds this come from the general heap.
  static constexpr std::size_t kLargestPooled = 65535;
  // Idle blocks kept for reuse; a block falling idle beyond these is freed.
  static constexpr std::size_t kSpareBlocks = 8;

  // Memory for n bytes, 8-byte aligned; throws std::bad_alloc when the heap is exhausted.
  static void* Allocate(std::size_t n);
  // Returns memory from Allocate, on any thread; null is ignored.
  static void Free(void* pointer) noexcept;

  // A block with one reference for the caller: a spare one, or a new zero-filled one.
  static void* AcquireBlock();
  // Drops one reference; the last one queues the block as spare or frees it.
  static void ReleaseBlock(void* block) noexcept;

  // For tests and diagnostics: whether the allocation came from the general heap, the block an
  // allocation was carved from, a block's reference count (exact for the calling thread's own
  // block and for blocks no thread carves from; a block another thread carves from shows that
  // thread's share only once it lets the block go), the number of queued spare blocks.
  static bool IsHeapAllocation(const void* pointer) noexcept;
  static void* BlockOf(const void* pointer) noexcept;
  static std::int64_t BlockReferences(const void* block) noexcept;
  static std::size_t SpareBlockCount() noexcept;
};

// A standard allocator over the pool, for record texts.
template <class T>
class PoolAllocator {
 public:
  using value_type = T;
  PoolAllocator() noexcept = default;
  template <class U>
  PoolAllocator(const PoolAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T) - 16) throw std::bad_alloc();
    return static_cast<T*>(LogMemoryPool::Allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept { LogMemoryPool::Free(p); }
  friend bool operator==(const PoolAllocator&, const PoolAllocator&) noexcept { return true; }
  friend bool operator!=(const PoolAllocator&, const PoolAllocator&) noexcept { return false; }
};

}  // namespace quor::log
