// Pooled text handles: sharing, counting, removal with the last owner, uncounted entries.
#include "core/text/pooled_text.h"

#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace {

using quor::detail::PooledText;
using quor::detail::TextPool;

TEST(PooledText, LastHandleRemovesTheEntry) {
  TextPool pool;
  {
    PooledText a = pool.Intern(L"key");
    EXPECT_EQ(a.View(), quor::StringView(L"key"));
    EXPECT_EQ(pool.Size(), 1u);
    {
      PooledText b = a;
      PooledText c = pool.Intern(std::wstring(L"key"));  // the same entry
      EXPECT_EQ(c.View().data(), a.View().data());
      EXPECT_EQ(pool.Size(), 1u);
    }
    EXPECT_EQ(pool.Size(), 1u);  // a still holds it
    PooledText moved = std::move(a);
    EXPECT_TRUE(a.Empty());
    EXPECT_EQ(moved.View(), quor::StringView(L"key"));
  }
  EXPECT_EQ(pool.Size(), 0u);
}

TEST(PooledText, EmptyAndStaticHandles) {
  PooledText empty;
  PooledText copy = empty;
  EXPECT_TRUE(copy.View().empty());

  TextPool pool;
  static const wchar_t kLiteral[] = L"static";
  {
    PooledText s = pool.InternStatic(kLiteral);
    PooledText t = s;
    EXPECT_EQ(t.View().data(), kLiteral);  // a view of the caller's text, not a copy
  }
  EXPECT_EQ(pool.Size(), 1u);  // uncounted entries stay
}

TEST(PooledText, CopiesOnManyThreads) {
  TextPool pool;
  PooledText root = pool.Intern(L"shared");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        PooledText copy = root;
        PooledText other = pool.Intern(L"other");
        ASSERT_EQ(copy.View(), quor::StringView(L"shared"));
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(pool.Size(), 1u);
}

}  // namespace
