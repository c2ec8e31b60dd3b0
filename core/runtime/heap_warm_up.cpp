// Heap warm-up through glibc's malloc tunables.
#include "core/runtime/heap_warm_up.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace quor {
namespace {

// The largest block glibc serves from a heap; beyond it each block is a mapping of its own.
constexpr int kHeapBlockLimit = 32 << 20;
// Free memory at a heap's top is kept up to this much.
constexpr int kKeptFreeTop = 64 << 20;

void KeepBigBlocksInHeaps() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, kHeapBlockLimit);
    mallopt(M_TRIM_THRESHOLD, kKeptFreeTop);
  });
}

}  // namespace

HeapBlock TakeHeapBlock(std::size_t bytes) {
  KeepBigBlocksInHeaps();
  bytes = std::min<std::size_t>(bytes, kHeapBlockLimit / 2);
  void* data = std::malloc(bytes);
  return data != nullptr ? HeapBlock{data, bytes} : HeapBlock{};
}

void MapAndGiveBack(HeapBlock block) {
  if (block.data == nullptr) return;
  // Writing one byte of every page maps it.
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  auto* bytes = static_cast<volatile unsigned char*>(block.data);
  for (std::size_t at = 0; at < block.bytes; at += page) bytes[at] = 0;
  std::free(block.data);
}

void WarmUpThreadHeap(std::size_t bytes) { MapAndGiveBack(TakeHeapBlock(bytes)); }

}  // namespace quor
