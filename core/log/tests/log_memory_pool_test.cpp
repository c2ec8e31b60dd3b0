// The log memory pool: the pooled/heap boundary, block reference counts, the spare-block limit,
// and records that outlive their source or die on another thread.
#include "core/log/log_memory_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/log/log_record.h"
#include "core/log/tests/log_test_support.h"

namespace quor::log {
namespace {

TEST(LogMemoryPoolTest, SizesUpTo65535WithHeaderComeFromBlocksLargerOnesFromTheHeap) {
  // n + 8-byte header, rounded up to 8: 65520 -> 65528 (pooled), 65521 -> 65536 (heap).
  void* pooled = LogMemoryPool::Allocate(65520);
  void* heap = LogMemoryPool::Allocate(65521);
  EXPECT_FALSE(LogMemoryPool::IsHeapAllocation(pooled));
  EXPECT_NE(LogMemoryPool::BlockOf(pooled), nullptr);
  EXPECT_TRUE(LogMemoryPool::IsHeapAllocation(heap));
  EXPECT_EQ(LogMemoryPool::BlockOf(heap), nullptr);
  std::memset(pooled, 0xAB, 65520);
  std::memset(heap, 0xCD, 65521);
  LogMemoryPool::Free(pooled);
  LogMemoryPool::Free(heap);
}

TEST(LogMemoryPoolTest, AllocationsHoldReferencesToTheirBlock) {
  void* a = LogMemoryPool::Allocate(100);
  void* b = LogMemoryPool::Allocate(100);
  void* block = LogMemoryPool::BlockOf(a);
  if (LogMemoryPool::BlockOf(b) == block) {
    const std::int64_t with_both = LogMemoryPool::BlockReferences(block);
    LogMemoryPool::Free(b);
    EXPECT_EQ(LogMemoryPool::BlockReferences(block), with_both - 1);
  } else {
    LogMemoryPool::Free(b);
  }
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 8, 0u);
  LogMemoryPool::Free(a);
}

TEST(LogMemoryPoolTest, TheNinthIdleBlockIsFreedNotQueued) {
  const int code = testing::RunInChild([] {
    // Four allocations of 65,000 bytes fill a block. Allocate until one starts a fresh block,
    // so that 40 of them span exactly ten blocks, the last of which stays current.
    std::vector<void*> allocations{LogMemoryPool::Allocate(65000)};
    std::vector<void*> primers;
    for (;;) {
      void* p = LogMemoryPool::Allocate(65000);
      if (LogMemoryPool::BlockOf(p) != LogMemoryPool::BlockOf(allocations.front())) {
        primers.swap(allocations);
        allocations = {p};
        break;
      }
      allocations.push_back(p);
    }
    for (void* p : primers) LogMemoryPool::Free(p);
    // Start from an empty spare queue.
    while (LogMemoryPool::SpareBlockCount() > 0) LogMemoryPool::AcquireBlock();
    while (allocations.size() < 40) allocations.push_back(LogMemoryPool::Allocate(65000));
    std::vector<void*> blocks;
    for (void* p : allocations) {
      void* block = LogMemoryPool::BlockOf(p);
      if (blocks.empty() || blocks.back() != block) blocks.push_back(block);
    }
    CHILD_CHECK(blocks.size() == 10);
    for (int i = 0; i < 32; ++i) LogMemoryPool::Free(allocations[i]);
    CHILD_CHECK(LogMemoryPool::SpareBlockCount() == 8);
    for (int i = 32; i < 36; ++i) LogMemoryPool::Free(allocations[i]);
    CHILD_CHECK(LogMemoryPool::SpareBlockCount() == 8);
    // A spare block is reused before a new one is made.
    void* reused = LogMemoryPool::AcquireBlock();
    CHILD_CHECK(LogMemoryPool::SpareBlockCount() == 7);
    CHILD_CHECK(LogMemoryPool::BlockReferences(reused) == 1);
    bool known = false;
    for (void* b : blocks) known = known || b == reused;
    CHILD_CHECK(known);
  });
  EXPECT_EQ(code, 0);
}

TEST(LogMemoryPoolTest, CopiedRecordOutlivesItsSourceAndLongTextsUseTheHeap) {
  auto source = std::make_unique<Record>();
  const std::wstring pooled(16000, L'п');
  const std::wstring large(20000, L'я');
  source->text.assign(pooled.data(), pooled.size());
  source->second_text.assign(large.data(), large.size());
  EXPECT_FALSE(LogMemoryPool::IsHeapAllocation(source->text.data()));
  EXPECT_TRUE(LogMemoryPool::IsHeapAllocation(source->second_text.data()));
  LogRecordPtr copy = CopyRecord(*source);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->text.data(), source->text.data());
  source.reset();
  EXPECT_EQ(std::wstring(copy->text.data(), copy->text.size()), pooled);
  EXPECT_EQ(std::wstring(copy->second_text.data(), copy->second_text.size()), large);
}

TEST(LogMemoryPoolTest, RecordsFreedOnAnotherThreadReleaseTheirBlock) {
  std::vector<LogRecordPtr> records;
  for (int i = 0; i < 1000; ++i) {
    records.emplace_back(new Record);
    records.back()->text.assign(L"some text that needs pool storage");
  }
  void* block = LogMemoryPool::BlockOf(records.front().get());
  ASSERT_NE(block, nullptr);
  const std::int64_t before = LogMemoryPool::BlockReferences(block);
  std::thread([&] { records.erase(records.begin(), records.begin() + 10); }).join();
  // Ten records and their ten texts all lived in the first block (or it is retired and its
  // count still falls by the same amount).
  EXPECT_EQ(LogMemoryPool::BlockReferences(block), before - 20);
}

TEST(LogMemoryPoolTest, EachThreadCarvesABlockOfItsOwnAndGivesItBackWhenItEnds) {
  const int code = testing::RunInChild([] {
    while (LogMemoryPool::SpareBlockCount() > 0) LogMemoryPool::AcquireBlock();
    void* here = LogMemoryPool::Allocate(100);
    void* there = nullptr;
    void* block = nullptr;
    std::int64_t while_running = 0;
    std::thread([&] {
      there = LogMemoryPool::Allocate(100);
      block = LogMemoryPool::BlockOf(there);
      while_running = LogMemoryPool::BlockReferences(block);
    }).join();
    CHILD_CHECK(block != LogMemoryPool::BlockOf(here));
    CHILD_CHECK(while_running == 2);  // the thread's own and the allocation's
    CHILD_CHECK(LogMemoryPool::BlockReferences(block) == 1);  // the ended thread's is gone
    LogMemoryPool::Free(there);  // the last reference: the block is now a spare one
    CHILD_CHECK(LogMemoryPool::SpareBlockCount() == 1);
    LogMemoryPool::Free(here);
  });
  EXPECT_EQ(code, 0);
}

TEST(LogMemoryPoolTest, FreesOnTheCarvingThreadAndOnOthersSettleToOneRelease) {
  const int code = testing::RunInChild([] {
    while (LogMemoryPool::SpareBlockCount() > 0) LogMemoryPool::AcquireBlock();
    std::atomic<void*> handed{nullptr};
    std::atomic<bool> freed_elsewhere{false};
    void* block = nullptr;
    std::thread carver([&] {
      void* kept = LogMemoryPool::Allocate(100);
      void* given = LogMemoryPool::Allocate(200);
      void* dropped = LogMemoryPool::Allocate(300);
      block = LogMemoryPool::BlockOf(kept);
      CHILD_CHECK(LogMemoryPool::BlockReferences(block) == 4);  // its own and three
      LogMemoryPool::Free(dropped);
      CHILD_CHECK(LogMemoryPool::BlockReferences(block) == 3);
      handed = given;
      while (!freed_elsewhere) std::this_thread::yield();
      CHILD_CHECK(LogMemoryPool::BlockReferences(block) == 2);
      LogMemoryPool::Free(kept);
      CHILD_CHECK(LogMemoryPool::BlockReferences(block) == 1);
    });
    while (handed.load() == nullptr) std::this_thread::yield();
    LogMemoryPool::Free(handed.load());
    freed_elsewhere = true;
    carver.join();
    // The thread's end dropped the last reference: the block is a spare one, queued once.
    CHILD_CHECK(LogMemoryPool::SpareBlockCount() == 1);
    CHILD_CHECK(LogMemoryPool::AcquireBlock() == block);
    CHILD_CHECK(LogMemoryPool::SpareBlockCount() == 0);
  });
  EXPECT_EQ(code, 0);
}

// A thread that logs line by line frees each record before it makes the next: its block is cut
// again from the start once nothing cut from it is alive, and never while something is.
TEST(LogMemoryPoolTest, ABlockWithNothingAliveIsCutAgainFromItsStart) {
  std::thread([] {
    void* first = LogMemoryPool::Allocate(100);
    LogMemoryPool::Free(first);
    void* kept = LogMemoryPool::Allocate(100);
    EXPECT_EQ(kept, first);

    void* short_lived = LogMemoryPool::Allocate(100);
    LogMemoryPool::Free(short_lived);
    void* next = LogMemoryPool::Allocate(100);
    EXPECT_GT(next, short_lived) << "reused while an earlier allocation was alive";
    std::memset(kept, 0x5A, 100);
    std::memset(next, 0xA5, 100);
    EXPECT_EQ(static_cast<unsigned char*>(kept)[99], 0x5A);

    void* block = LogMemoryPool::BlockOf(kept);
    LogMemoryPool::Free(next);
    LogMemoryPool::Free(kept);
    EXPECT_EQ(LogMemoryPool::BlockReferences(block), 1);  // the thread's own
    void* again = LogMemoryPool::Allocate(100);
    EXPECT_EQ(again, first);
    EXPECT_EQ(LogMemoryPool::BlockReferences(block), 2);
    LogMemoryPool::Free(again);
  }).join();
}

// Frees on other threads do not count as the carving thread's: memory still alive is never cut
// again, however the block's allocations were freed around it.
TEST(LogMemoryPoolTest, MemoryStillAliveIsNeverCutAgain) {
  std::thread([] {
    void* alive = LogMemoryPool::Allocate(100);
    void* elsewhere = LogMemoryPool::Allocate(100);
    void* here = LogMemoryPool::Allocate(100);
    std::memset(alive, 0x5A, 100);
    std::thread([&] { LogMemoryPool::Free(elsewhere); }).join();
    LogMemoryPool::Free(here);
    for (int i = 0; i < 3; ++i) {
      char* next = static_cast<char*>(LogMemoryPool::Allocate(100));
      EXPECT_TRUE(next >= static_cast<char*>(alive) + 100 || next + 100 <= alive);
      std::memset(next, 0xA5, 100);
      LogMemoryPool::Free(next);
    }
    EXPECT_EQ(static_cast<unsigned char*>(alive)[0], 0x5A);
    EXPECT_EQ(static_cast<unsigned char*>(alive)[99], 0x5A);
    LogMemoryPool::Free(alive);
  }).join();
}

// A thread's objects destroyed after the thread has given its block back still allocate (from
// the carver that ending threads share).
TEST(LogMemoryPoolTest, ThreadsThatAreEndingStillAllocate) {
  std::wstring seen;
  std::thread([&] {
    struct Reporter {
      ~Reporter() {
        LogRecordPtr record(new Record);
        record->text.assign(L"written while the thread ends");
        *seen = std::wstring(record->text.data(), record->text.size());
        LogMemoryPool::Free(LogMemoryPool::Allocate(64));
      }
      std::wstring* seen;
    };
    // Made before the thread takes its block, so destroyed after it has given the block back.
    thread_local Reporter reporter{nullptr};
    reporter.seen = &seen;
    LogMemoryPool::Free(LogMemoryPool::Allocate(100));
  }).join();
  EXPECT_EQ(seen, L"written while the thread ends");
}

}  // namespace
}  // namespace quor::log
