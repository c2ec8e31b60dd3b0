// The heap warm-up: glibc keeps the warmed block in the heap for the allocations that follow, with
// its own thresholds. Each case runs in a child process, whose heap it may change.
#include "core/runtime/heap_warm_up.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <array>
#include <cstdlib>
#include <thread>
#include <vector>

namespace quor {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif

// Blocks taken in a child without allocating for the list (the macro takes no commas).
template <std::size_t N>
using Pieces = std::array<void*, N>;

// Exits the child with 0 when every check held, else with the number of the first that failed.
#define CHILD_CHECK(number, condition) \
  if (!(condition)) std::_Exit(number)

TEST(HeapWarmUpTest, ABlockMappedByAnotherThreadStaysInTheHeapForTheAllocationsThatFollow) {
  if (kOwnAllocator) GTEST_SKIP() << "a sanitizer's allocator has no glibc heap to warm";
  EXPECT_EXIT(
      {
        HeapBlock block = TakeHeapBlock(8 * kMiB);
        CHILD_CHECK(1, !block.pieces.empty());
        const std::size_t free_before = mallinfo2().fordblks;
        std::thread([&block] { MapAndGiveBack(block); }).join();
        CHILD_CHECK(2, block.fence != nullptr && block.pieces.empty());
        // Freed into the main heap, which keeps it instead of trimming it.
        CHILD_CHECK(3, mallinfo2().fordblks >= free_before + 7 * kMiB);
        // The allocations that follow come from that memory: the heap does not grow.
        const std::size_t heap_before = mallinfo2().arena;
        Pieces<64> blocks{};
        for (void*& b : blocks) b = std::malloc(64 << 10);
        CHILD_CHECK(4, mallinfo2().arena == heap_before);
        for (void* b : blocks) std::free(b);
        ReleaseHeapBlock(block);
        CHILD_CHECK(5, block.fence == nullptr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// glibc's defaults hold with the warm-ups done and their fences still there: a block of 20 MiB,
// more than the warmed memory, is a mapping of its own, and heap freed at the top is trimmed.
TEST(HeapWarmUpTest, MallocKeepsItsOwnThresholds) {
  if (kOwnAllocator) GTEST_SKIP() << "a sanitizer's allocator has no glibc heap to warm";
  EXPECT_EXIT(
      {
        HeapBlock block = TakeHeapBlock(8 * kMiB);
        std::thread([&block] { MapAndGiveBack(block); }).join();
        std::thread([] { WarmUpThreadHeap(4 * kMiB); }).join();
        // (Freeing a mapped block raises glibc's thresholds on its own: that comes last.)
        // 20 MiB in pieces the heap serves: past the warmed memory it grows at its top, and
        // gives that back as they are freed.
        Pieces<200> pieces{};
        for (void*& piece : pieces) piece = std::malloc(100 << 10);
        const std::size_t grown = mallinfo2().arena;
        for (auto at = pieces.rbegin(); at != pieces.rend(); ++at) std::free(*at);
        CHILD_CHECK(1, mallinfo2().arena + 8 * kMiB < grown);
        const std::size_t mapped_before = mallinfo2().hblkhd;
        void* big = std::malloc(20 * kMiB);
        CHILD_CHECK(2, big != nullptr);
        CHILD_CHECK(3, mallinfo2().hblkhd >= mapped_before + 20 * kMiB);
        std::free(big);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HeapWarmUpTest, AThreadWarmsItsOwnHeapAndAHugeRequestIsCapped) {
  if (kOwnAllocator) GTEST_SKIP() << "a sanitizer's allocator has no glibc heap to warm";
  EXPECT_EXIT(
      {
        const std::size_t heap_before = mallinfo2().arena;
        std::thread([heap_before] {
          HeapBlock own = WarmUpThreadHeap(std::size_t{1} << 30);
          // Its heap grew by the capped block and kept it when it was freed.
          const std::size_t grown = mallinfo2().arena - heap_before;
          CHILD_CHECK(1, grown >= 15 * kMiB);
          CHILD_CHECK(2, grown < 64 * kMiB);
          CHILD_CHECK(3, mallinfo2().fordblks >= 15 * kMiB);
          ReleaseHeapBlock(own);
        }).join();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quor
