// Start-up allocations of a fresh process fault their pages in one at a time, which is costly in
// virtual machines above all. These keep big blocks in the heap (no mapping of their own for
// each, nothing handed back on free) and map part of a heap ahead of need on another thread, so
// that the start-up's allocations find their pages mapped.
//   int main() { quor::WarmUpMainHeap(12 << 20); ... }    // first thing, main thread
//   worker: quor::WarmUpThreadHeap(16 << 20);              // its own heap, before its real work
#pragma once

#include <cstddef>

namespace quor {

// Main thread, early: takes `bytes` of the main heap and has a thread of its own map them and give
// them back; returns at once. Nothing happens when no thread can be had.
void WarmUpMainHeap(std::size_t bytes);

// Maps `bytes` of the calling thread's heap and gives them back; returns when done.
void WarmUpThreadHeap(std::size_t bytes);

}  // namespace quor
