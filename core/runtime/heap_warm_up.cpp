// Heap warm-up within malloc's own settings.
#include "core/runtime/heap_warm_up.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace quor {
namespace {

constexpr std::size_t kMostAhead = std::size_t{16} << 20;
// Below glibc's least threshold for blocks of their own mapping (128 KiB), which only rises.
constexpr std::size_t kPieceBytes = std::size_t{120} << 10;

}  // namespace

HeapBlock TakeHeapBlock(std::size_t bytes) {
  HeapBlock block;
  bytes = std::min(bytes, kMostAhead);
  try {
    block.pieces.reserve(bytes / kPieceBytes + 1);
  } catch (...) {
    return {};
  }
  for (std::size_t taken = 0; taken < bytes; taken += kPieceBytes) {
    void* piece = std::malloc(kPieceBytes);
    if (piece == nullptr) break;
    block.pieces.push_back(piece);
  }
  return block;
}

void MapAndGiveBack(HeapBlock& block) {
  if (block.pieces.empty()) return;
  // Writing one byte of every page maps it.
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (void* piece : block.pieces) {
    auto* bytes = static_cast<volatile unsigned char*>(piece);
    for (std::size_t at = 0; at < kPieceBytes; at += page) bytes[at] = 0;
  }
  // The highest piece borders the heap's free top: freed, it would let malloc trim the others.
  const auto fence = std::max_element(block.pieces.begin(), block.pieces.end(), std::less<>());
  block.fence = *fence;
  block.pieces.erase(fence);
  for (void* piece : block.pieces) std::free(piece);
  block.pieces.clear();
}

HeapBlock WarmUpThreadHeap(std::size_t bytes) {
  HeapBlock block = TakeHeapBlock(bytes);
  MapAndGiveBack(block);
  return block;
}

void ReleaseHeapBlock(HeapBlock& block) noexcept {
  for (void* piece : block.pieces) std::free(piece);
  block.pieces.clear();
  std::free(block.fence);
  block.fence = nullptr;
}

}  // namespace quor
