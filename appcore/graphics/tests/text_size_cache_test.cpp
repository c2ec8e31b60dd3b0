// The sizes a font keeps: found by every part of their key, and held within their caps.
#include "appcore/graphics/text_size_cache.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

namespace quor::appcore::ui {
namespace {

TEST(TextSizeCacheTest, EveryPartOfTheKeyTellsSizesApart) {
  TextSizeCache cache;
  const TextSizeCache::Key base{"Далее", 16.0f, FLT_MAX, 0.0f, 0.0f};
  cache.Store(base, {40.0f, 16.0f, 10});
  const TextSizeCache::Key others[] = {
      {"Далее!", 16.0f, FLT_MAX, 0.0f, 0.0f}, {"Далее", 17.0f, FLT_MAX, 0.0f, 0.0f},
      {"Далее", 16.0f, 30.0f, 0.0f, 0.0f},    {"Далее", 16.0f, FLT_MAX, 20.0f, 0.0f},
      {"Далее", 16.0f, FLT_MAX, 0.0f, -0.2f}, {"Далее", 16.0f, FLT_MAX, -0.0f, 0.0f},
  };
  for (const TextSizeCache::Key& other : others) EXPECT_EQ(cache.Find(other), nullptr);
  const std::string copy(base.text);
  const TextSizeCache::Size* kept = cache.Find({copy, 16.0f, FLT_MAX, 0.0f, 0.0f});
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->width, 40.0f);
  EXPECT_EQ(kept->height, 16.0f);
  EXPECT_EQ(kept->remaining, 10u);
  // Another shaper empties it; the same one keeps it.
  int shaper = 0;
  cache.UseShaper(&shaper);
  EXPECT_EQ(cache.Find(base), nullptr);
  cache.Store(base, {40.0f, 16.0f, 10});
  cache.UseShaper(&shaper);
  EXPECT_NE(cache.Find(base), nullptr);
}

TEST(TextSizeCacheTest, StaysWithinItsCapsAndKeepsTheNewestSize) {
  TextSizeCache cache;
  std::string texts[3];
  for (int i = 0; i < 3 * static_cast<int>(TextSizeCache::kMaxEntries); ++i) {
    std::string& text = texts[i % 3];
    text = "text " + std::to_string(i);
    cache.Store({text, 16.0f, FLT_MAX, 0.0f, 0.0f}, {static_cast<float>(i), 16.0f, 0});
    ASSERT_LE(cache.Entries(), TextSizeCache::kMaxEntries);
    const TextSizeCache::Size* kept = cache.Find({text, 16.0f, FLT_MAX, 0.0f, 0.0f});
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->width, static_cast<float>(i));
  }
  // Long texts fill the byte cap before the entry cap.
  cache.Clear();
  const std::size_t length = 500;
  for (int i = 0; i < 2000; ++i) {
    const std::string text = std::to_string(i) + std::string(length, 'x');
    cache.Store({text, 16.0f, FLT_MAX, 0.0f, 0.0f}, {1.0f, 16.0f, 0});
    ASSERT_LE(cache.Entries() * length, TextSizeCache::kMaxTextBytes);
  }
  // A text longer than a few lines is not kept at all.
  const std::string page(4096, 'y');
  cache.Store({page, 16.0f, FLT_MAX, 0.0f, 0.0f}, {1.0f, 16.0f, 0});
  EXPECT_EQ(cache.Find({page, 16.0f, FLT_MAX, 0.0f, 0.0f}), nullptr);
}

}  // namespace
}  // namespace quor::appcore::ui
