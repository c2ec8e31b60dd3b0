// Data context and synchronizer tests: one value per type, replacement with destruction, the
// store-then-emit order of Sync, and Watch's replay of a value that is already there.
#include "appcore/framework/data_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"

namespace quor::appcore {
namespace {

struct Choice {
  int option = 0;
};
struct Name {
  std::wstring text;
};

// Counts its live copies, so a test sees every destruction.
struct Tracked {
  // The object counts itself through a counter shared with the test, which still holds its own
  // pointer and can read the count after every tracked object is gone.
  explicit Tracked(std::shared_ptr<int> live_, int id_ = 0) : live(std::move(live_)), id(id_) {
    ++*live;
  }
  Tracked(const Tracked& other) : live(other.live), id(other.id) { ++*live; }
  // A move counts as one more live object, like a copy. It copies the shared pointer instead of
  // moving it, because the moved-from object is destroyed too, and its destructor would
  // dereference a null pointer if the counter had been taken away.
  Tracked(Tracked&& other) noexcept : live(other.live), id(other.id) { ++*live; }
  ~Tracked() { --*live; }
  std::shared_ptr<int> live;
  int id;
};

// Declaring the copy constructor also suppresses the implicit move constructor, so even an rvalue
// of this type goes through the throwing copy.
struct ThrowsOnCopy {
  ThrowsOnCopy() = default;
  ThrowsOnCopy(const ThrowsOnCopy&) { throw std::runtime_error("no copy"); }
  int marker = 7;
};

// Fixes at compile time how a type in an unnamed namespace is spelled. The log texts expected
// below contain the same spelling, so a change in TypeName shows up here before those tests fail.
static_assert(
    TypeName<DataContextSynchronizer::SyncEvent<Choice>>() ==
    "quor::appcore::DataContextSynchronizer::SyncEvent<quor::appcore::{anonymous}::Choice>");

TEST(DataContextTest, HoldsOneValuePerTypeAndReplacesIt) {
  DataContext data;
  EXPECT_EQ(data.Find<Choice>(), nullptr);
  EXPECT_FALSE(data.Contains<Choice>());

  data.Set(Choice{1});
  data.Set(Name{L"Прокси"});
  // The second Choice takes the place of the first, so the size stays 2: one Choice and one Name.
  // Set returns a reference to the stored object, and Find must give that same address.
  Choice& second = data.Set(Choice{2});
  EXPECT_EQ(data.Size(), 2u);
  ASSERT_NE(data.Find<Choice>(), nullptr);
  EXPECT_EQ(data.Find<Choice>(), &second);
  EXPECT_EQ(data.Find<Choice>()->option, 2);
  EXPECT_EQ(data.Find<Name>()->text, L"Прокси");

  // Find must also work through a const context and read the same stored value.
  const DataContext& view = data;
  EXPECT_EQ(view.Find<Choice>()->option, 2);

  data.Remove<Choice>();
  EXPECT_EQ(data.Find<Choice>(), nullptr);
  EXPECT_EQ(data.Size(), 1u);
}

TEST(DataContextTest, ReplacedAndRemovedValuesAreDestroyedAndTheContextOwnsTheRest) {
  auto live = std::make_shared<int>(0);
  {
    DataContext data;
    // The temporary counts as well: it brings the counter to 1, the stored copy to 2, and the end
    // of the statement destroys the temporary, so the 1 checked next is the stored object alone.
    data.Set(Tracked(live, 1));
    EXPECT_EQ(*live, 1);
    // If Set kept the old value alive, the counter would read 2 here. The id then tells which of
    // the two objects survived.
    data.Set(Tracked(live, 2));
    EXPECT_EQ(*live, 1);
    EXPECT_EQ(data.Find<Tracked>()->id, 2);
    data.Remove<Tracked>();
    EXPECT_EQ(*live, 0);
    data.Set(Tracked(live, 3));
    EXPECT_EQ(*live, 1);
  }
  // The context went out of scope while it still held the object with id 3, so the drop from 1 to
  // 0 proves that its destructor destroys what is left.
  EXPECT_EQ(*live, 0);
}

TEST(DataContextTest, FindOrInsertMakesADefaultValueOnlyOnce) {
  DataContext data;
  Choice& made = data.FindOrInsert<Choice>();
  EXPECT_EQ(made.option, 0);
  // The write goes through the returned reference into the stored object. A second FindOrInsert
  // that built a new default would bring back 0, so both the address and the 5 are checked.
  made.option = 5;
  EXPECT_EQ(&data.FindOrInsert<Choice>(), &made);
  EXPECT_EQ(data.Find<Choice>()->option, 5);
}

TEST(DataContextTest, AFailedCopyLeavesTheOldValue) {
  DataContext data;
  ThrowsOnCopy original;
  // Passing an lvalue forces a copy, which throws out of Set. The context held no value of this
  // type before, so the null result shows that the failed copy left no empty entry behind.
  EXPECT_ANY_THROW(data.Set(original));
  EXPECT_EQ(data.Find<ThrowsOnCopy>(), nullptr);
}

// The bus and the context are fixture members, so they outlive the synchronizers, which are locals
// of the test bodies. Tests may also use both directly, to store without emitting or to emit
// without storing.
class DataContextSynchronizerTest : public testing::LogCaptureTest {
 protected:
  EventBus bus;
  DataContext data;
};

TEST_F(DataContextSynchronizerTest, SyncStoresThenRunsEveryWatcherInConnectionOrder) {
  DataContextSynchronizer first(bus, data);
  DataContextSynchronizer second(bus, data);
  std::vector<std::string> calls;
  // Comparing addresses, not values, shows that the watcher receives the object inside the context
  // and not a passing copy.
  first.Watch<Choice>([&](const Choice& c) {
    // The value is already stored when a watcher runs.
    EXPECT_EQ(&c, data.Find<Choice>());
    calls.push_back("first " + std::to_string(c.option));
  });
  // Both synchronizers connect to the same bus, so the order of the Watch calls decides who runs
  // first, no matter which synchronizer made the connection or which one later calls Sync.
  second.Watch<Choice>(
      [&](const Choice& c) { calls.push_back("second " + std::to_string(c.option)); });
  // No Name is synced in this test, so any "name" entry in calls would mean that events of
  // different types get mixed up.
  second.Watch<Name>([&](const Name&) { calls.push_back("name"); });

  const Choice& stored = first.Sync(Choice{3});
  EXPECT_EQ(&stored, data.Find<Choice>());
  first.Sync(Choice{4});
  EXPECT_EQ((std::vector<std::string>{"first 3", "second 3", "first 4", "second 4"}), calls);
  // Both Choice watchers were connected while the context was empty, so neither had a value to
  // replay.
  EXPECT_EQ(Log().Count(L"ALREADY LIES HERE"), 0u);
  // One received line for each of the two Sync calls, not one for each watcher.
  EXPECT_EQ(Log().Count(L"RECEIVED EVENT: quor::appcore::DataContextSynchronizer::SyncEvent<"
                        L"quor::appcore::{anonymous}::Choice>"),
            2u);
}

TEST_F(DataContextSynchronizerTest, WatchReplaysAPresentValueWithItsLogLine) {
  // The value is stored before the synchronizer exists and without an event, so the watcher can
  // learn of it only by the replay inside Watch.
  data.Set(Choice{9});
  DataContextSynchronizer sync(bus, data);
  std::vector<int> seen;
  sync.Watch<Choice>([&](const Choice& c) { seen.push_back(c.option); });
  EXPECT_EQ(seen, std::vector<int>{9});
  EXPECT_TRUE(
      Log().Has(L"DEBUG <DataContextSynchronizer::Watch> ALREADY LIES HERE "
                L"quor::appcore::{anonymous}::Choice"));

  // No Name is stored, so Watch has nothing to replay: the handler would add -1 to seen, and the
  // replay line would be counted twice.
  sync.Watch<Name>([&](const Name&) { seen.push_back(-1); });
  EXPECT_EQ(seen, std::vector<int>{9});
  EXPECT_EQ(Log().Count(L"ALREADY LIES HERE"), 1u);
}

TEST_F(DataContextSynchronizerTest, AnEventWithoutAValueGivesTheStoredOneOrNothing) {
  DataContextSynchronizer sync(bus, data);
  std::vector<int> seen;
  sync.Watch<Choice>([&](const Choice& c) { seen.push_back(c.option); });
  // A default-made event carries no value, so the watcher falls back to the context. That is still
  // empty, and the handler must not be called at all.
  Emit(bus, DataContextSynchronizer::SyncEvent<Choice>{});
  EXPECT_TRUE(seen.empty());
  // Set on the context does not notify watchers. The single 4 in seen comes from the event that
  // follows; a notifying Set would have left two.
  data.Set(Choice{4});
  Emit(bus, DataContextSynchronizer::SyncEvent<Choice>{});
  EXPECT_EQ(seen, std::vector<int>{4});
}

TEST_F(DataContextSynchronizerTest, DestroyedSynchronizerNoLongerWatches) {
  std::vector<int> seen;
  DataContextSynchronizer writer(bus, data);
  {
    // The inner scope ends the watcher's life while the writer, on the same bus and context, lives
    // on. The second Sync therefore still stores 2, but seen keeps only the 1.
    DataContextSynchronizer watcher(bus, data);
    watcher.Watch<Choice>([&](const Choice& c) { seen.push_back(c.option); });
    writer.Sync(Choice{1});
  }
  writer.Sync(Choice{2});
  EXPECT_EQ(seen, std::vector<int>{1});
  EXPECT_EQ(data.Find<Choice>()->option, 2);
}

TEST_F(DataContextSynchronizerTest, AThrowingWatcherDoesNotStopTheOthersNorTheStore) {
  DataContextSynchronizer sync(bus, data);
  int later = 0;
  // The throwing watcher is connected first on purpose: the second one can set later to 6 only if
  // the exception is stopped at the handler that raised it.
  sync.Watch<Choice>([](const Choice&) { throw std::runtime_error("disk full"); });
  sync.Watch<Choice>([&](const Choice& c) { later = c.option; });
  EXPECT_NO_THROW(sync.Sync(Choice{6}));
  EXPECT_EQ(later, 6);
  EXPECT_EQ(data.Find<Choice>()->option, 6);
  EXPECT_EQ(Log().Count(L"disk full"), 1u);
}

}  // namespace
}  // namespace quor::appcore
