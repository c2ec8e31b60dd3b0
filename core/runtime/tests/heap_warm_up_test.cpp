// The heap warm-up: glibc keeps the warmed block in the heap for the allocations that follow, with
// its own thresholds. Each case runs in a child process, whose heap it may change.
#include "core/runtime/heap_warm_up.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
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

// How the pages get mapped: by the kernel in one call per run of pieces, or written one by one
// where the kernel refuses that call.
class HeapWarmUpMappingTest : public ::testing::TestWithParam<bool> {};

// The whole pages of [begin, begin + bytes).
struct Pages {
  void* first = nullptr;
  std::size_t bytes = 0;
};
Pages WholePages(void* begin, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(page - 1);
  return {reinterpret_cast<void*>(first), end > first ? end - first : 0};
}

// How many of the whole pages of [begin, begin + bytes) are resident; -1 when unknown.
int ResidentPages(void* begin, std::size_t bytes) {
  const Pages pages = WholePages(begin, bytes);
  std::array<unsigned char, 64> residency{};
  const std::size_t count = pages.bytes / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (count > residency.size() || ::mincore(pages.first, pages.bytes, residency.data()) != 0) {
    return -1;
  }
  int resident = 0;
  for (std::size_t at = 0; at < count; ++at) resident += residency[at] & 1;
  return resident;
}

bool Resident(void* begin, std::size_t bytes) {
  const std::size_t count =
      WholePages(begin, bytes).bytes / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return ResidentPages(begin, bytes) == static_cast<int>(count);
}
bool AnyResident(void* begin, std::size_t bytes) { return ResidentPages(begin, bytes) != 0; }

// Unmaps the whole pages of a piece nobody uses: they read as zeros when next mapped.
bool Release(void* begin, std::size_t bytes) {
  const Pages pages = WholePages(begin, bytes);
  return ::madvise(pages.first, pages.bytes, MADV_DONTNEED) == 0;
}

TEST_P(HeapWarmUpMappingTest, EveryPageOfTheBlockIsMappedAndKeepsTheHeapWhole) {
  if (kOwnAllocator) GTEST_SKIP() << "a sanitizer's allocator has no glibc heap to warm";
  detail::RefusePopulateForTesting(!GetParam());
  EXPECT_EXIT(
      {
        // A small allocation between the pieces splits them into runs that are not adjacent.
        HeapBlock block = TakeHeapBlock(2 * kMiB);
        void* between = std::malloc(64);
        HeapBlock more = TakeHeapBlock(2 * kMiB);
        CHILD_CHECK(1, !block.pieces.empty() && !more.pieces.empty() && between != nullptr);
        block.pieces.insert(block.pieces.end(), more.pieces.begin(), more.pieces.end());
        Pieces<64> taken{};
        CHILD_CHECK(2, block.pieces.size() <= taken.size());
        std::copy(block.pieces.begin(), block.pieces.end(), taken.begin());
        const std::size_t count = block.pieces.size();
        // Given back to the kernel first, so that none of their whole pages is mapped.
        for (std::size_t at = 0; at < count; ++at) {
          CHILD_CHECK(3, Release(taken[at], 120 << 10) && !AnyResident(taken[at], 120 << 10));
        }
        std::thread([&block] { MapAndGiveBack(block); }).join();
        for (std::size_t at = 0; at < count; ++at) CHILD_CHECK(4, Resident(taken[at], 120 << 10));
        // The heap is whole: the freed pieces serve allocations, the small block kept its bytes.
        static_cast<unsigned char*>(between)[0] = 0x5a;
        CHILD_CHECK(5, mallinfo2().fordblks >= 3 * kMiB);
        std::free(between);
        ReleaseHeapBlock(block);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  detail::RefusePopulateForTesting(false);
}

INSTANTIATE_TEST_SUITE_P(Ways, HeapWarmUpMappingTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ByTheKernelInOneCall"
                                                         : "PageByPageWhereTheKernelRefuses");
                         });

}  // namespace
}  // namespace quor
