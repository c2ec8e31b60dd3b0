// The transaction callback table: filing order within a group, eviction of the least recently
// used of 1024 groups (its callbacks destroyed unrun), recency on refiling, and refusals without
// a group key or a commit runner.
#include "blcore/executor/transaction_callbacks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/runtime/session.h"

namespace quor::blcore {
namespace {

// Counts its runs and its destructions.
struct TcCounters {
  int runs = 0;
  int destroyed = 0;
};

std::function<void()> TcCounted(const std::shared_ptr<TcCounters>& counters) {
  struct Probe {
    std::shared_ptr<TcCounters> counters;
    ~Probe() { ++counters->destroyed; }
  };
  std::shared_ptr<Probe> probe(new Probe{counters});
  return [probe] { ++probe->counters->runs; };
}

void TcGroup(const std::wstring& key) {
  CurrentContext().SetValue(18, key.empty() ? nullptr : key.c_str());
}

class TransactionCallbacksTest : public ::testing::Test {
 protected:
  void TearDown() override { CurrentContext().SetValue(18, nullptr); }
};

TEST_F(TransactionCallbacksTest, WithoutAGroupKeyOrARunnerNothingIsFiled) {
  const auto counters = std::make_shared<TcCounters>();
  TcGroup(L"");
  {
    TransactionCommitRunner runner;
    EXPECT_FALSE(AddTransactionCallback(TcCounted(counters)));
  }
  EXPECT_FALSE(testing::TransactionTableExists());
  TcGroup(L"g");
  EXPECT_FALSE(AddTransactionCallback(TcCounted(counters)));  // no runner
  EXPECT_FALSE(testing::TransactionTableExists());
  EXPECT_EQ(counters->runs, 0);
  EXPECT_EQ(counters->destroyed, 2);
}

TEST_F(TransactionCallbacksTest, CallbacksRunInFilingOrderAtCommit) {
  TransactionCommitRunner runner;
  std::vector<int> order;
  TcGroup(L"one");
  ASSERT_TRUE(AddTransactionCallback([&] { order.push_back(1); }));
  ASSERT_TRUE(AddTransactionCallback([&] { order.push_back(2); }));
  const std::vector<std::wstring> names = testing::FiledCallbackNames(L"one");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].size(), 36u);
  EXPECT_TRUE(order.empty());
  runner.Commit(L"one");
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(testing::FiledCallbackNames(L"one").empty());
  runner.Commit(L"one");  // nothing left
  EXPECT_EQ(order.size(), 2u);
}

TEST_F(TransactionCallbacksTest, TheLeastRecentlyUsedGroupIsEvictedUnrun) {
  TransactionCommitRunner runner;
  const auto first = std::make_shared<TcCounters>();
  const auto second = std::make_shared<TcCounters>();
  TcGroup(L"k0000");
  ASSERT_TRUE(AddTransactionCallback(TcCounted(first)));
  TcGroup(L"k0001");
  ASSERT_TRUE(AddTransactionCallback(TcCounted(second)));
  for (int i = 2; i < 1024; ++i) {
    TcGroup(L"k" + std::to_wstring(10000 + i));
    ASSERT_TRUE(AddTransactionCallback([] {}));
  }
  // Refiling the oldest makes it the most recent: the next new group evicts the second oldest.
  TcGroup(L"k0000");
  ASSERT_TRUE(AddTransactionCallback([] {}));
  TcGroup(L"new-1");
  ASSERT_TRUE(AddTransactionCallback([] {}));
  EXPECT_EQ(second->destroyed, 1);
  EXPECT_EQ(second->runs, 0);
  EXPECT_TRUE(testing::FiledCallbackNames(L"k0001").empty());
  EXPECT_EQ(testing::FiledCallbackNames(L"k0000").size(), 2u);
  EXPECT_EQ(first->destroyed, 0);

  // 1025 groups in turn: the first of them goes with its callbacks, none run.
  for (int i = 0; i < 1024; ++i) {
    TcGroup(L"fresh" + std::to_wstring(i));
    ASSERT_TRUE(AddTransactionCallback([] {}));
  }
  EXPECT_EQ(first->destroyed, 1);
  EXPECT_EQ(first->runs, 0);
  EXPECT_TRUE(testing::FiledCallbackNames(L"k0000").empty());
}

}  // namespace
}  // namespace quor::blcore
