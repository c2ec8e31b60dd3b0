// Heap warm-up through glibc's malloc tunables.
#include "core/runtime/heap_warm_up.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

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

// Writes one byte of every page, which maps it, then frees the block into its heap.
void MapAndFree(void* block, std::size_t bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  auto* bytes_of = static_cast<volatile unsigned char*>(block);
  for (std::size_t at = 0; at < bytes; at += page) bytes_of[at] = 0;
  std::free(block);
}

}  // namespace

void WarmUpMainHeap(std::size_t bytes) {
  KeepBigBlocksInHeaps();
  bytes = std::min<std::size_t>(bytes, kHeapBlockLimit / 2);
  // Taken here, so it is the main heap's; mapped and freed there by the helper.
  void* block = std::malloc(bytes);
  if (block == nullptr) return;
  try {
    std::thread([block, bytes] { MapAndFree(block, bytes); }).detach();
  } catch (const std::system_error&) {
    std::free(block);
  }
}

void WarmUpThreadHeap(std::size_t bytes) {
  KeepBigBlocksInHeaps();
  bytes = std::min<std::size_t>(bytes, kHeapBlockLimit / 2);
  if (void* block = std::malloc(bytes)) MapAndFree(block, bytes);
}

}  // namespace quor
