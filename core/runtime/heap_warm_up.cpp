// Heap warm-up within malloc's own settings.
#include "core/runtime/heap_warm_up.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace quor {
namespace {

constexpr std::size_t kMostAhead = std::size_t{16} << 20;
// Below glibc's least threshold for blocks of their own mapping (128 KiB), which only rises.
constexpr std::size_t kPieceBytes = std::size_t{120} << 10;

std::atomic<bool> populate_refused_for_testing{false};

// Asks the kernel to map the pages in one call: a fault per page costs ten times as much, in
// virtual machines above all. Kernels before 5.14 refuse (EINVAL): false then.
bool Populate(std::uintptr_t begin, std::uintptr_t end) {
  if (populate_refused_for_testing.load(std::memory_order_relaxed)) return false;
  return ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0;
}

// Writing one byte of every page maps it.
void Touch(void* piece, std::size_t page) {
  auto* bytes = static_cast<volatile unsigned char*>(piece);
  for (std::size_t at = 0; at < kPieceBytes; at += page) bytes[at] = 0;
}

// Maps every page of the pieces, which it sorts. Pieces that follow each other in the heap (a
// chunk header apart) are asked for in one range; its pages keep their contents, headers included.
void MapPieces(std::vector<void*>& pieces) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  std::sort(pieces.begin(), pieces.end(), std::less<>());
  for (std::size_t first = 0; first < pieces.size();) {
    std::size_t last = first;
    auto end = reinterpret_cast<std::uintptr_t>(pieces[first]) + kPieceBytes;
    while (last + 1 < pieces.size() &&
           reinterpret_cast<std::uintptr_t>(pieces[last + 1]) < end + page) {
      ++last;
      end = reinterpret_cast<std::uintptr_t>(pieces[last]) + kPieceBytes;
    }
    // Whole pages inside the range: the partial ones at its ends are the neighbours' as well.
    const std::uintptr_t begin =
        (reinterpret_cast<std::uintptr_t>(pieces[first]) + page - 1) & ~(page - 1);
    const std::uintptr_t aligned_end = end & ~(page - 1);
    if (aligned_end <= begin || !Populate(begin, aligned_end)) {
      for (std::size_t at = first; at <= last; ++at) Touch(pieces[at], page);
    }
    first = last + 1;
  }
}

}  // namespace

namespace detail {

void RefusePopulateForTesting(bool refuse) noexcept { populate_refused_for_testing = refuse; }

}  // namespace detail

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
  MapPieces(block.pieces);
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
