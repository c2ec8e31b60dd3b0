// The heap warm-up: glibc keeps the warmed block in the heap for the allocations that follow. Each
// case runs in a child process, whose malloc tunables it may change.
#include "core/runtime/heap_warm_up.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <thread>


namespace quor {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif

// Exits the child with 0 when every check held, else with the number of the first that failed.
#define CHILD_CHECK(number, condition) \
  if (!(condition)) std::_Exit(number)

TEST(HeapWarmUpTest, ABlockMappedByAnotherThreadStaysInTheHeapForBigBlocks) {
  if (kOwnAllocator) GTEST_SKIP() << "a sanitizer's allocator has no glibc heap to warm";
  EXPECT_EXIT(
      {
        const std::size_t free_before = mallinfo2().fordblks;
        const HeapBlock block = TakeHeapBlock(8 * kMiB);
        CHILD_CHECK(1, block.data != nullptr && block.bytes == 8 * kMiB);
        std::thread([block] { MapAndGiveBack(block); }).join();
        // Freed into the main heap, which keeps it instead of trimming it.
        CHILD_CHECK(2, mallinfo2().fordblks >= free_before + 8 * kMiB);
        // A block far above glibc's usual threshold comes from that memory, not a mapping.
        const std::size_t mapped_before = mallinfo2().hblkhd;
        void* big = std::malloc(4 * kMiB);
        CHILD_CHECK(3, big != nullptr);
        CHILD_CHECK(4, mallinfo2().hblkhd == mapped_before);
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
        std::thread([] { WarmUpThreadHeap(std::size_t{1} << 30); }).join();
        const std::size_t grown = mallinfo2().arena - heap_before;
        // Its heap grew by the capped block and kept it when it was freed.
        CHILD_CHECK(1, grown >= 8 * kMiB);
        CHILD_CHECK(2, grown < 64 * kMiB);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quor
