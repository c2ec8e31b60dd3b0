// Start-up allocations of a fresh process fault their pages in one at a time, which is costly in
// virtual machines above all. These map part of a thread's heap ahead of need, on another thread
// while the owner goes on, so that the allocations that follow find their pages mapped. malloc
// keeps its own settings: the heap is taken in pieces small enough to come from it, and the
// piece at the top stays taken (the fence), so that freeing the others leaves them in the heap
// instead of trimming them. Releasing the block frees the fence; malloc then treats the memory as
// any it was given back.
//   HeapBlock block = TakeHeapBlock(12 << 20);          // the window thread, before the window
//   worker: MapAndGiveBack(block);                       // maps it, frees it into that heap
//   HeapBlock own = WarmUpThreadHeap(16 << 20);          // the worker's own heap
//   ReleaseHeapBlock(block);  ReleaseHeapBlock(own);     // once the start is over, any thread
#pragma once

#include <cstddef>
#include <vector>

namespace quor {

// Part of a thread's heap, taken for another thread to map.
struct HeapBlock {
  std::vector<void*> pieces;
  // After MapAndGiveBack: the one piece still taken, above the others.
  void* fence = nullptr;
};

// Takes `bytes` (capped at 16 MiB) of the calling thread's heap in pieces; fewer or none when no
// more is to be had.
HeapBlock TakeHeapBlock(std::size_t bytes);

// Maps every page of the block and frees its pieces, but the fence, into the heap they came
// from. The kernel maps each run of adjacent pieces in one call where it can (Linux 5.14 and
// later); otherwise every page is written. Any thread.
void MapAndGiveBack(HeapBlock& block);

// Maps `bytes` (capped at 16 MiB) of the calling thread's heap and gives them back but the fence.
HeapBlock WarmUpThreadHeap(std::size_t bytes);

namespace detail {
// Test seam: while set, the kernel is not asked to map pages in one call, as a kernel before 5.14
// refuses; every page is written instead.
void RefusePopulateForTesting(bool refuse) noexcept;
}  // namespace detail

// Frees what of the block is still taken: the fence, or every piece of a block never mapped.
// Idempotent; any thread.
void ReleaseHeapBlock(HeapBlock& block) noexcept;

}  // namespace quor
