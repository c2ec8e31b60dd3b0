// Holds given back in batches during a teardown: every hold comes back exactly once, no later
// than the end of the outermost scope, only on the thread that opened it; and a large document
// torn down that way leaves what was kept of it whole.
#include "core/values/detail/deferred_release.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "core/text/encoding.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"

namespace quor {
namespace {

using detail::DeferredReleases;

// A block that counts the holds given back to it and how many calls brought them.
struct CountingBlock {
  std::size_t given_back = 0;
  std::size_t calls = 0;
};

void GiveBack(void* block, std::size_t count) noexcept {
  auto* counting = static_cast<CountingBlock*>(block);
  counting->given_back += count;
  ++counting->calls;
}

TEST(DeferredReleases, OutsideAScopeTheCallerGivesItsHoldBack) {
  CountingBlock block;
  EXPECT_FALSE(DeferredReleases::Defer(&block, &GiveBack));
  EXPECT_EQ(block.given_back, 0u);
}

TEST(DeferredReleases, ABlockReleasedManyTimesIsSettledOnceWhenTheOutermostScopeEnds) {
  CountingBlock block;
  {
    const DeferredReleases::Scope outer;
    {
      const DeferredReleases::Scope inner;
      for (int i = 0; i < 600; ++i) ASSERT_TRUE(DeferredReleases::Defer(&block, &GiveBack));
    }
    EXPECT_EQ(block.given_back, 0u) << "an inner scope settles nothing";
    for (int i = 0; i < 400; ++i) ASSERT_TRUE(DeferredReleases::Defer(&block, &GiveBack));
  }
  EXPECT_EQ(block.given_back, 1000u);
  EXPECT_EQ(block.calls, 1u);
  EXPECT_FALSE(DeferredReleases::Defer(&block, &GiveBack)) << "the scope is closed";
}

// Far more blocks than the scope keeps counts for, released in turn: whatever is settled early
// to make room, each block gets back exactly what it gave.
TEST(DeferredReleases, ManyBlocksInTurnEachGetBackEveryHold) {
  std::vector<CountingBlock> blocks(1000);
  {
    const DeferredReleases::Scope scope;
    for (int round = 0; round < 7; ++round) {
      for (CountingBlock& block : blocks) ASSERT_TRUE(DeferredReleases::Defer(&block, &GiveBack));
    }
  }
  for (const CountingBlock& block : blocks) ASSERT_EQ(block.given_back, 7u);
}

TEST(DeferredReleases, AnotherThreadGivesItsHoldsBackItself) {
  CountingBlock mine;
  CountingBlock theirs;
  bool deferred_there = true;
  {
    const DeferredReleases::Scope scope;
    ASSERT_TRUE(DeferredReleases::Defer(&mine, &GiveBack));
    std::thread([&] { deferred_there = DeferredReleases::Defer(&theirs, &GiveBack); }).join();
  }
  EXPECT_FALSE(deferred_there);
  EXPECT_EQ(mine.given_back, 1u);
}

// A document with more distinct keys than the scope keeps counts for, and texts over many
// chunks, torn down while parts of it are kept elsewhere: the kept parts read whole afterwards.
TEST(DeferredReleasesInDocuments, PartsKeptFromATornDownDocumentStayWhole) {
  std::string json = "[";
  for (int i = 0; i < 3000; ++i) {
    if (i > 0) json += ',';
    const std::string n = std::to_string(i);
    json += "{\"key " + std::to_string(i % 500) + "\":\"first text of " + n +
            "\",\"nested\":{\"inner " + std::to_string(i % 300) + "\":[\"second text of " + n +
            "\"]}}";
  }
  json += "]";
  std::vector<AnyValue> kept;
  std::vector<HashKey> keys;
  {
    AnyValue document;
    document.Parse(json, Encoding::Utf8);
    for (std::size_t i = 0; i < 3000; i += 97) {
      kept.push_back(document[i][L"nested"]);
      keys.push_back(document[i].GetObject().begin()->first);
    }
  }
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const std::size_t i = k * 97;
    const HashTable& nested = kept[k].GetObject();
    ASSERT_EQ(nested.Size(), 1u);
    EXPECT_EQ(nested.begin()->first, L"inner " + std::to_wstring(i % 300));
    EXPECT_EQ(nested.begin()->second.GetArray().At(0).GetText(),
              L"second text of " + std::to_wstring(i));
    EXPECT_EQ(keys[k], L"key " + std::to_wstring(i % 500));
  }
}

}  // namespace
}  // namespace quor
