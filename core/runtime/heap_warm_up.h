// Start-up allocations of a fresh process fault their pages in one at a time, which is costly in
// virtual machines above all. These keep big blocks in the heap (no mapping of their own for
// each, nothing handed back on free) and map part of a heap ahead of need, on another thread
// while the owner goes on, so that the allocations that follow find their pages mapped.
//   HeapBlock block = TakeHeapBlock(12 << 20);          // the window thread, before the window
//   worker: MapAndGiveBack(block);                       // maps it, frees it into that heap
//   worker: WarmUpThreadHeap(16 << 20);                  // its own heap, before its real work
#pragma once

#include <cstddef>

namespace quor {

// Part of the calling thread's heap, taken for another thread to map.
struct HeapBlock {
  void* data = nullptr;
  std::size_t bytes = 0;
};

// Takes `bytes` (capped at 16 MiB) of the calling thread's heap; empty when none is to be had.
HeapBlock TakeHeapBlock(std::size_t bytes);

// Maps every page of the block and frees it into the heap it came from. Any thread.
void MapAndGiveBack(HeapBlock block);

// Maps `bytes` (capped at 16 MiB) of the calling thread's heap and gives them back.
void WarmUpThreadHeap(std::size_t bytes);

}  // namespace quor
