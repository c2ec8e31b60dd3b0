// The storage of a parsed document's arrays and objects lies in the document's chunks: such
// containers still change, grow, copy, move between threads and outlive their document like any
// others, and storage made while no document is read comes from the heap.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/text/encoding.h"
#include "core/values/any_value.h"
#include "core/values/detail/container_allocator.h"
#include "core/values/detail/document_text.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"

namespace quor {
namespace {

// count objects, each with a nested array and a nested object, as a package list reads.
std::string Packages(int count) {
  std::string json = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) json += ',';
    const std::string n = std::to_string(i);
    json += "{\"name\":\"package " + n + "\",\"files\":[\"bin/tool" + n + "\",\"lib/lib" + n +
            ".so\"],\"meta\":{\"size\":" + n + ",\"arch\":\"x86_64\"}}";
  }
  return json + "]";
}

TEST(ContainerStorage, ParsedContainersChangeAndGrowLikeAnyOther) {
  AnyValue document;
  document.Parse(Packages(3000), Encoding::Utf8);
  for (std::size_t i = 0; i < 3000; i += 7) {
    HashTable& package = document[i].GetObject();
    MixedArray& files = package.At(L"files").GetArray();
    for (int extra = 0; extra < 40; ++extra) files.AddText(L"share/doc" + std::to_wstring(extra));
    package.Set(L"added", AnyValue(static_cast<long>(i)));
    package.At(L"meta").GetObject().Erase(L"arch");
  }
  const std::wstring text = document.ToString();
  AnyValue reread;
  reread.Parse(text);
  EXPECT_EQ(reread.ToString(), text);
  const HashTable& changed = reread[2996].GetObject();
  EXPECT_EQ(changed.At(L"files").GetArray().Size(), 42u);
  EXPECT_EQ(changed.At(L"added").GetInt(), 2996);
  EXPECT_EQ(changed.At(L"meta").ToString(), L"{\"size\":2996}");
  EXPECT_EQ(reread[2995].GetObject().At(L"meta").ToString(),
            L"{\"arch\":\"x86_64\",\"size\":2995}");
}

TEST(ContainerStorage, ContainersKeptFromADocumentOutliveIt) {
  std::vector<AnyValue> kept;
  MixedArray whole;
  {
    AnyValue document;
    document.Parse(Packages(2000), Encoding::Utf8);
    for (std::size_t i = 0; i < 2000; i += 250) kept.push_back(document[i][L"files"]);
    whole = document.GetArray();
  }
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const std::string n = std::to_string(k * 250);
    EXPECT_EQ(kept[k].ToString(), FromUtf8("[\"bin/tool" + n + "\",\"lib/lib" + n + ".so\"]"));
  }
  whole.Add(AnyValue(L"last"));
  EXPECT_EQ(whole.Size(), 2001u);
  EXPECT_EQ(whole.At(1999).GetObject().At(L"name").GetText(), L"package 1999");
}

// The containers of one document handed to threads of their own, which change and drop them.
TEST(ContainerStorage, ContainersGoFromAnyThread) {
  AnyValue document;
  document.Parse(Packages(4000), Encoding::Utf8);
  std::vector<std::vector<AnyValue>> shares(8);
  for (std::size_t i = 0; i < 4000; ++i) shares[i % shares.size()].push_back(document[i]);
  document = AnyValue();
  std::vector<std::size_t> sizes(shares.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < shares.size(); ++t) {
    threads.emplace_back([&shares, &sizes, t] {
      for (AnyValue& package : shares[t]) {
        package.GetObject().At(L"files").GetArray().AddText(L"thread");
        sizes[t] += package.GetObject().At(L"files").GetArray().Size();
      }
      shares[t].clear();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::size_t size : sizes) EXPECT_EQ(size, 500u * 3);
}

// Storage made while readers are nested comes from the innermost one, from the outer one again
// once the inner one has ended, and from the heap when none reads; each block goes back where
// it came from, whenever and in whatever order it is freed.
TEST(ContainerStorage, StorageComesFromTheInnermostDocumentBeingRead) {
  using detail::AllocateContainerStorage;
  using detail::FreeContainerStorage;
  void* outer_first = nullptr;
  void* inner_block = nullptr;
  void* outer_second = nullptr;
  {
    detail::DocumentTexts outer(1000);
    const detail::ContainerStorageFromDocument reading_outer(outer);
    outer_first = AllocateContainerStorage(24);
    {
      detail::DocumentTexts inner(1000);
      const detail::ContainerStorageFromDocument reading_inner(inner);
      inner_block = AllocateContainerStorage(40);
    }
    outer_second = AllocateContainerStorage(8);
  }
  void* heap_block = AllocateContainerStorage(100'000);
  const auto at = [](const void* block) { return reinterpret_cast<std::uintptr_t>(block); };
  // The outer reader's two blocks lie one after the other in its chunk, the inner one's apart.
  EXPECT_GT(at(outer_second), at(outer_first));
  EXPECT_LT(at(outer_second) - at(outer_first), 64u);
  EXPECT_FALSE(at(inner_block) > at(outer_first) && at(inner_block) < at(outer_second));
  for (void* block : {outer_first, inner_block, outer_second, heap_block}) {
    EXPECT_EQ(at(block) % 8, 0u);
    std::memset(block, 0xA5, 8);
  }
  FreeContainerStorage(inner_block);
  FreeContainerStorage(heap_block);
  FreeContainerStorage(outer_first);
  FreeContainerStorage(outer_second);
}

}  // namespace
}  // namespace quor
