// The method registry: lookups through the sources and the cache (against a reference LRU model),
// exact keys, the order of the sources and trigger sources, the not-found errors, the
// error-source texts, and use from several threads at once.
#include "rpc/server/func_list.h"

#include <algorithm>
#include <list>
#include <map>
#include <random>
#include <thread>

#include "core/text/internal_error_core.h"
#include "rpc/server/func_list_cache.h"
#include "rpc/tests/func_list_test_support.h"
#include "rpc/tests/rpc_test_support.h"

namespace {

using quor::FuncList;
using quor::FuncListEntryInfo;
using quor::StringView;
using quor::rpc_testing::FuncJournal;
using quor::rpc_testing::LambdaSource;
using quor::rpc_testing::RecordingCaller;

// A source that knows every name and count, and reports the name it was asked for.
std::shared_ptr<LambdaSource> RegistryAnySource() {
  // The caller in the record is never set, so entries from this source can be found but not
  // called. The count is ignored as well, so a test that sees a param_count on such an entry is
  // seeing the value the registry put there.
  return std::make_shared<LambdaSource>([](StringView name, std::uint64_t, FuncListEntryInfo& info) {
    info.name = name.str();
    return true;
  });
}

TEST(FuncList, WithNoSourcesNothingIsFoundAndTheErrorsAreLogged) {
  // Set up before the first lookup, because each case below reads the log lines back through it.
  quor::rpc_testing::RpcLogCapture capture;
  FuncList registry;
  EXPECT_FALSE(registry.Contains(L"Configuration.IsAnonymous", 1));
  EXPECT_FALSE(registry.Contains(L"", 0));
  EXPECT_EQ(registry.FindEntry(L"TransactionCallback.Add", 1), nullptr);

  quor::BaseContext context;
  quor::rpc_testing::NullResponseHandler handler;
  struct Case {
    std::wstring name;
    const wchar_t* params;
    std::wstring details;
  };
  // The number after the slash is counted from the parameters: two array elements give /2 and
  // three object members give /3. An empty name gets a text of its own with no count.
  const Case cases[] = {
      {L"Module.Method", L"[1,2]",
       L"Метод Module.Method/2 не найден или недоступен. Проверьте корректность запроса."},
      {L"Module.Method", L"{\"a\":1,\"b\":2,\"c\":3}",
       L"Метод Module.Method/3 не найден или недоступен. Проверьте корректность запроса."},
      {L"", L"[]", L"Имя метода не указано."},
  };
  for (const Case& c : cases) {
    // Drops the lines of the previous case, so that the count of one below belongs to this call
    // alone.
    capture.Log().Clear();
    auto params = quor::rpc_testing::ParamsReader(c.params);
    try {
      registry.Call(handler, c.name, *params, context);
      ADD_FAILURE() << "found " << quor::ToUtf8(c.name);
    } catch (const FuncList::MethodNotFoundException& e) {
      // The method name goes into the details, while the message stays the general internal error
      // text.
      EXPECT_EQ(e.Details(), c.details);
      EXPECT_EQ(e.ErrorCode(), -1);
      EXPECT_EQ(e.Message(), quor::kInternalErrorMessage);
      const auto types = e.TypeHierarchy();
      // Must stop the test on a mismatch, since both elements are indexed next. The base type
      // comes first and the thrown type last.
      ASSERT_EQ(types.size(), 2u);
      EXPECT_EQ(*types[0], typeid(quor::Exception));
      EXPECT_EQ(*types[1], typeid(FuncList::MethodNotFoundException));
    }
    const auto lines = capture.Log().MatchingLines(c.details);
    ASSERT_EQ(lines.size(), 1u) << quor::ToUtf8(c.details);
    EXPECT_EQ(lines[0].type, quor::log::kError);
  }
  // Every call above ended in an exception, and none of them may leave a frame behind in the
  // session data.
  EXPECT_TRUE(quor::ContextEnvironment::GetSessionData().frames.empty());
}

TEST(FuncList, AnEntryWithoutACallerIsNotFoundWhenCalled) {
  quor::rpc_testing::RpcLogCapture capture;
  FuncList registry;
  registry.AddSource(L"any", RegistryAnySource());  // knows every name, gives no caller
  quor::BaseContext context;
  quor::rpc_testing::NullResponseHandler handler;
  auto params = quor::rpc_testing::ParamsReader(L"[]");
  // The source answers true here, yet the call fails with the same exception type as an unknown
  // name, because there is nothing to run.
  EXPECT_THROW(registry.Call(handler, L"Empty.Answer", *params, context),
               FuncList::MethodNotFoundException);
  EXPECT_TRUE(quor::ContextEnvironment::GetSessionData().frames.empty());
}

TEST(FuncList, ContainsNeverFillsTheCacheButAnswersFromIt) {
  FuncList registry;
  auto source = RegistryAnySource();
  registry.AddSource(L"any", source);
  EXPECT_TRUE(registry.Contains(L"A.b", 1));
  EXPECT_TRUE(registry.Contains(L"A.b", 1));
  EXPECT_EQ(source->asked, 2);  // nothing was cached

  // The third question to the source. Unlike the two Contains calls, this lookup stores its
  // result, so the count stays at 3 for the repeats below.
  const auto entry = registry.FindEntry(L"A.b", 1);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(source->asked, 3);
  EXPECT_TRUE(registry.Contains(L"A.b", 1));
  // Compares the pointers, not the contents: a hit returns the very same shared entry.
  EXPECT_EQ(registry.FindEntry(L"A.b", 1), entry);
  EXPECT_EQ(source->asked, 3);  // both answered from the cache

  // Another count is another method.
  const auto three = registry.FindEntry(L"A.b", 3);
  ASSERT_NE(three, nullptr);
  EXPECT_NE(three, entry);
  // Each entry keeps the count it was looked up with, and making the second one leaves the first
  // unchanged.
  EXPECT_EQ(three->param_count, 3u);
  EXPECT_EQ(entry->param_count, 1u);
  EXPECT_EQ(source->asked, 4);
}

TEST(FuncList, NamesDifferingInCaseAreTwoEntriesWithTheSourcesNames) {
  FuncList registry;
  auto source = std::make_shared<LambdaSource>([](StringView name, std::uint64_t,
                                                  FuncListEntryInfo& info) {
    // The source itself ignores case, so both spellings are known to it. Any separation between
    // them must therefore come from the registry's key.
    std::wstring lower = name.str();
    std::transform(lower.begin(), lower.end(), lower.begin(), ::towlower);
    if (lower != L"configuration.isanonymous") return false;
    // The prefix makes the reported name differ from the requested one, which shows that the entry
    // takes its name from the source's answer and not from the lookup key.
    info.name = L"Canonical:" + name.str();
    return true;
  });
  registry.AddSource(L"config", source);
  const auto upper = registry.FindEntry(L"Configuration.IsAnonymous", 1);
  const auto lower = registry.FindEntry(L"configuration.isanonymous", 1);
  ASSERT_NE(upper, nullptr);
  ASSERT_NE(lower, nullptr);
  EXPECT_NE(upper, lower);
  EXPECT_EQ(upper->name, L"Canonical:Configuration.IsAnonymous");
  EXPECT_EQ(lower->name, L"Canonical:configuration.isanonymous");
  // One question for each spelling. Were the cache key folded to one case, the second lookup would
  // have been a hit and this would be 1.
  EXPECT_EQ(source->asked, 2);
  EXPECT_EQ(registry.FindEntry(L"Configuration.IsAnonymous", 1), upper);
  EXPECT_EQ(registry.FindEntry(L"configuration.isanonymous", 1), lower);
  EXPECT_EQ(source->asked, 2);
}

TEST(FuncList, SourcesAreAskedInNameOrderWithOneAnswerRecord) {
  FuncList registry;
  std::vector<std::wstring> order;
  std::vector<const FuncListEntryInfo*> records;
  auto make = [&](std::wstring label, bool knows) {
    // label and knows are parameters of make and end when it returns, so the inner lambda copies
    // them. order and records belong to the test and outlive the sources' use, so references are
    // enough.
    return std::make_shared<LambdaSource>(
        [&, label, knows](StringView, std::uint64_t, FuncListEntryInfo& info) {
          order.push_back(label);
          // The address is kept only to be compared later and is never dereferenced.
          records.push_back(&info);
          info.name += label;  // the record is not cleared between sources
          info.flags[3] = true;
          // Runs after the push_back, so the first source asked inserts 1, the second 2 and the
          // third 3.
          info.numbers.insert(static_cast<std::int64_t>(order.size()));
          return knows;
        });
  };
  // Registered as c, a, b, B but asked as B, a, b. The search ends at b, the first that knows, so
  // c is never reached although it would answer true.
  registry.AddSource(L"c", make(L"c", true));
  registry.AddSource(L"a", make(L"a", false));
  registry.AddSource(L"b", make(L"b", true));
  registry.AddSource(L"B", make(L"B", false));  // 'B' orders before 'a'

  const auto entry = registry.FindEntry(L"M.x", 0);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(order, (std::vector<std::wstring>{L"B", L"a", L"b"}));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], records[1]);
  EXPECT_EQ(records[1], records[2]);
  // B and a answered false, yet what they wrote remains in the record: "B", then "Ba", then "Bab".
  EXPECT_EQ(entry->name, L"Bab");
  EXPECT_TRUE(entry->fourth_flag);
  EXPECT_EQ(entry->numbers, (std::set<std::int64_t>{1, 2, 3}));

  // Contains asks the same way and stops at the first that knows.
  order.clear();
  EXPECT_TRUE(registry.Contains(L"Other.y", 2));
  EXPECT_EQ(order, (std::vector<std::wstring>{L"B", L"a", L"b"}));

  // Without the sources that know, nothing is found and nothing is cached.
  registry.RemoveSource(L"b");
  registry.RemoveSource(L"c");
  order.clear();
  // Asked twice on purpose: if the failed lookup were remembered, the second would not reach the
  // sources and the order below would have two elements, not four.
  EXPECT_EQ(registry.FindEntry(L"Third.z", 0), nullptr);
  EXPECT_EQ(registry.FindEntry(L"Third.z", 0), nullptr);
  EXPECT_EQ(order, (std::vector<std::wstring>{L"B", L"a", L"B", L"a"}));
}

TEST(FuncList, TriggerSourcesFillTheEntryInNameOrder) {
  FuncList registry;
  FuncJournal journal;
  registry.AddSource(L"any", RegistryAnySource());
  // Only the names and priorities matter here. No call is made, so the triggers never run and the
  // journal stays empty.
  auto trigger = [&](const wchar_t* name) {
    return std::make_shared<quor::rpc_testing::RecordingTrigger>(journal, name);
  };
  // Registered before "first" but sorted after it by name. Both supply a trigger of priority 5,
  // and that tie shows the order in which the sources were asked: first-5 comes ahead of second-5.
  registry.AddTriggerSource(
      L"second", std::make_shared<quor::rpc_testing::FixedTriggerSource>(
                     quor::FuncListTriggers{{5, trigger(L"second-5")}, {1, trigger(L"second-1")}}));
  registry.AddTriggerSource(
      L"first", std::make_shared<quor::rpc_testing::FixedTriggerSource>(
                    quor::FuncListTriggers{{5, trigger(L"first-5")}, {9, trigger(L"first-9")}}));
  const auto entry = registry.FindEntry(L"M.t", 0);
  ASSERT_NE(entry, nullptr);
  std::vector<std::wstring> names;
  for (const auto& [priority, item] : entry->triggers) {
    names.push_back(std::to_wstring(priority) + L":" + item->Name().str());
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L"1:second-1", L"5:first-5", L"5:second-5",
                                              L"9:first-9"}));
}

// The reference model: keys in a list, most recently used first, with an index into it.
class ReferenceLru {
 public:
  using Key = std::pair<std::wstring, std::uint64_t>;
  // The capacity counts keys and must be at least one, since a miss on a full list drops its last
  // key.
  explicit ReferenceLru(std::size_t capacity) : capacity_(capacity) {}
  // Whether the key was present; it is the most recently used afterwards.
  bool Touch(const Key& key) {
    // With capacity 2, touching A, B, A, C gives miss, miss, hit, miss. The second A moves to the
    // front, so C pushes out B and the list ends as C, A.
    const auto found = index_.find(key);
    const bool hit = found != index_.end();
    if (hit) {
      // The index still holds the erased iterator until the assignment below replaces it. A hit
      // frees its own place, so it never evicts another key.
      keys_.erase(found->second);
    } else if (keys_.size() == capacity_) {
      // The index goes first, because the key is read from the list node that the next line
      // destroys.
      index_.erase(keys_.back());
      keys_.pop_back();
    }
    keys_.push_front(key);
    // Has to follow push_front, as begin() must be the new node. List iterators stay valid while
    // other nodes come and go, so the stored ones can be kept.
    index_[key] = keys_.begin();
    return hit;
  }
  std::size_t Size() const { return keys_.size(); }

 private:
  std::size_t capacity_;
  std::list<Key> keys_;
  // Holds exactly one iterator for each key in the list; Touch changes both together.
  std::map<Key, std::list<Key>::iterator> index_;
};

TEST(FuncList, TheCacheKeepsTheLeastRecentlyUsedModelOverRandomLookups) {
  FuncList registry;
  auto source = RegistryAnySource();
  registry.AddSource(L"any", source);
  ReferenceLru model(FuncList::kCacheCapacity);
  std::map<std::pair<std::wstring, std::uint64_t>, std::shared_ptr<const quor::FuncListEntry>>
      last_entry;

  // 2400 keys; lookups favour a hot set of 1500 so that hits, misses and evictions all happen.
  std::mt19937 random(20240301);
  std::uniform_int_distribution<int> any_key(0, 2399);
  std::uniform_int_distribution<int> hot_key(0, 1499);
  std::bernoulli_distribution hot(0.6);
  int hits = 0;
  int misses = 0;
  for (int step = 0; step < 30000; ++step) {
    // The wide range includes the hot keys too, so about 0.6 + 0.4 * 1500 / 2400 = 85% of lookups
    // fall in the hot set.
    const int k = hot(random) ? hot_key(random) : any_key(random);
    // Three counts share each name: k = 7 gives Module.M2 with count 1, and k = 8 the same name
    // with count 2. A cache that ignored the count would soon part from the model.
    const std::pair<std::wstring, std::uint64_t> key{L"Module.M" + std::to_wstring(k / 3),
                                                      static_cast<std::uint64_t>(k % 3)};
    const int asked_before = source->asked;
    const bool expected_hit = model.Touch(key);
    const auto entry = registry.FindEntry(StringView(key.first), key.second);
    ASSERT_NE(entry, nullptr);
    // The source's counter reveals whether the cache answered: a hit asks nothing and a miss asks
    // exactly once.
    ASSERT_EQ(source->asked - asked_before, expected_hit ? 0 : 1) << "step " << step;
    if (expected_hit) {
      ++hits;
      ASSERT_EQ(entry, last_entry[key]) << "a hit hands out the cached entry";
    } else {
      ++misses;
      // On a first lookup the map supplies null. After an eviction it still owns the old entry, so
      // that address can't be reused and a rebuilt entry is sure to compare unequal.
      ASSERT_NE(entry, last_entry[key]);
    }
    ASSERT_EQ(entry->name, key.first);
    ASSERT_EQ(entry->param_count, key.second);
    last_entry[key] = entry;
  }
  EXPECT_GT(hits, 5000);
  // With only 2400 keys, more than 3000 misses mean that over 600 were for keys seen before and
  // since evicted.
  EXPECT_GT(misses, 3000);
  EXPECT_EQ(model.Size(), FuncList::kCacheCapacity);
}

TEST(FuncListCache, WeightsEvictFromTheLeastRecentlyUsedEnd) {
  // The limit is on the sum of weights, not on the number of entries.
  quor::FuncListCache cache(10);
  auto entry = std::make_shared<quor::FuncListEntry>();
  cache.Put({L"a", 0}, entry, 4);
  cache.Put({L"b", 0}, entry, 4);
  EXPECT_EQ(cache.TotalWeight(), 8u);
  ASSERT_NE(cache.Get({L"a", 0}), nullptr);  // "b" is now the least recently used
  // 8 + 3 would be 11, over the limit of 10, so "b" with its 4 goes and 7 remains.
  cache.Put({L"c", 0}, entry, 3);
  EXPECT_EQ(cache.Get({L"b", 0}), nullptr);
  EXPECT_NE(cache.Get({L"a", 0}), nullptr);
  EXPECT_EQ(cache.TotalWeight(), 7u);

  cache.Put({L"huge", 0}, entry, 11);  // heavier than the whole cache: not stored
  EXPECT_EQ(cache.Get({L"huge", 0}), nullptr);
  // Refusing the heavy entry must not evict anything: "a" and "c" are both still there.
  EXPECT_EQ(cache.Size(), 2u);
  cache.Put({L"a", 0}, entry, 11);  // a present key grown past the capacity leaves
  EXPECT_EQ(cache.Get({L"a", 0}), nullptr);
  // Only "c" with its weight of 3 is left.
  EXPECT_EQ(cache.TotalWeight(), 3u);

  // A present key whose new weight needs all the room evicts the others and then itself, and
  // comes back with the new weight.
  cache.Put({L"d", 0}, entry, 2);
  // Held are "c" at 3 and "d" at 2. Even without "d", 3 + 9 is over 10, so the old "c" has to go
  // before the new one fits.
  cache.Put({L"c", 0}, entry, 9);
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_EQ(cache.TotalWeight(), 9u);
  EXPECT_NE(cache.Get({L"c", 0}), nullptr);
}

TEST(FuncListCache, KeysOrderBySignedCodeUnitsThenPrefixThenCount) {
  const quor::FuncListKeyLess less;
  // Where wchar_t is unsigned the cast gives a large value, 0xFFFB for 16 bits, so only a signed
  // comparison puts it before U+0001. The zero ends the string after one unit.
  const wchar_t negative[] = {static_cast<wchar_t>(-5), 0};
  struct Case {
    StringView a;
    std::uint64_t a_count;
    StringView b;
    std::uint64_t b_count;
  };
  // In each row the first key comes strictly before the second. "ab" with count 9 precedes "abc"
  // with count 0, so counts matter only between equal texts, and the empty string precedes even a
  // negative unit.
  const Case ordered[] = {
      {L"A", 0, L"a", 0},  {L"ab", 9, L"abc", 0}, {L"abc", 1, L"abc", 2},
      {L"", 0, StringView(negative), 0}, {L"", 0, L"", 1},
  };
  for (const Case& c : ordered) {
    EXPECT_TRUE(less({c.a, c.a_count}, {c.b, c.b_count})) << quor::ToUtf8(c.a);
    EXPECT_FALSE(less({c.b, c.b_count}, {c.a, c.a_count})) << quor::ToUtf8(c.a);
  }
  // A key is not less than itself. Ordered containers need this, as well as the one-way results
  // above, to recognise equal keys.
  EXPECT_FALSE(less({L"x", 1}, {L"x", 1}));
  // Code units compare as signed values: a negative one before U+0001.
  EXPECT_TRUE(less({StringView(negative), 0}, {L"\x01", 0}));
}

TEST(FuncList, FormatErrorSourceLeavesOutAZeroNumberAndAnEmptySystem) {
  struct Case {
    const wchar_t* method;
    std::uint64_t number;
    const wchar_t* system;
    const wchar_t* expected;
  };
  // The two parts are left out independently of each other. Percent signs in the inputs come
  // through as plain text, and the largest 64-bit number is printed unsigned.
  const Case cases[] = {
      {L"Module.Method", 2, L"prod", L"Module.Method/2@prod"},
      {L"Module.Method", 2, L"", L"Module.Method/2"},
      {L"Module.Method", 0, L"prod", L"Module.Method@prod"},
      {L"Module.Method", 0, L"", L"Module.Method"},
      {L"M%1%", 18446744073709551615ULL, L"%2%", L"M%1%/18446744073709551615@%2%"},
      {L"", 0, L"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quor::FormatErrorSource(c.method, c.number, c.system), c.expected)
        << quor::ToUtf8(c.expected);
  }
}

TEST(FuncList, GetErrorSourceInfoFindsTheAttachedRecord) {
  quor::Exception plain(L"plain");
  EXPECT_FALSE(quor::GetErrorSourceInfo(plain).has_value());
  // The record is attached to the existing exception object, so the same object that had none
  // before now returns it.
  quor::AttachErrorSource(plain, {L"A.b/1", L"failed"});
  const auto info = quor::GetErrorSourceInfo(plain);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->source, L"A.b/1");
  EXPECT_EQ(info->message, L"failed");
}

TEST(FuncList, TheServiceRegistryIsOneAndFindsNothingOfItsOwn) {
  quor::ServiceFuncList& registry = quor::ServiceFuncList::Instance();
  EXPECT_EQ(&registry, &quor::ServiceFuncList::Instance());
  // The instance is shared by the whole process, so this holds only while nothing else in the test
  // program has registered a source that knows these names.
  EXPECT_FALSE(registry.Contains(L"TransactionCallback.Add", 1));
  EXPECT_FALSE(registry.Contains(L"Configuration.IsAnonymous", 1));
}

TEST(FuncList, CallsLookupsAndRegistrationFromEightThreads) {
  quor::rpc_testing::RpcLogCapture capture;
  FuncList registry;
  FuncJournal journal;
  auto caller = std::make_shared<RecordingCaller>(journal, L"m", [](quor::FuncParams params,
                                                                     quor::detail::IParam*) {
    EXPECT_EQ(params.size(), 2u);
  });
  registry.AddSource(L"base", std::make_shared<LambdaSource>(
                                  [caller](StringView name, std::uint64_t, FuncListEntryInfo& info) {
                                    // Other names stay unknown, so the lookups of "Other.M" below
                                    // have no source that answers.
                                    if (name.substr(0, 5) != StringView(L"Call.")) return false;
                                    info.caller = caller;
                                    info.name = name.str();
                                    return true;
                                  }));
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop goes on changing it. Everything else is shared by reference and
    // must live until the threads are joined.
    threads.emplace_back([&, t] {
      // The context, handler and parameters reader belong to one thread each; the registry, the
      // journal and the caller are what the threads share.
      quor::BaseContext context;
      quor::rpc_testing::NullResponseHandler handler;
      auto params = quor::rpc_testing::ParamsReader(L"[1,2]");
      for (int i = 0; i < 300; ++i) {
        const std::wstring name = L"Call.M" + std::to_wstring((i * 7 + t) % 2100);
        // Over 300 consecutive values each thread takes each branch 75 times. Adding t shifts the
        // threads against one another, so different operations overlap.
        switch ((i + t) % 4) {
          case 0:
            registry.Call(handler, name, *params, context);
            ++calls;
            break;
          case 1:
            EXPECT_TRUE(registry.Contains(StringView(name), 2));
            EXPECT_FALSE(registry.Contains(L"Other.M", 2) &&
                         registry.FindEntry(L"Missing.M", 2) != nullptr);
            break;
          case 2: {
            // Each thread uses its own source name, so it never removes another's. The source
            // answers false to everything, so its coming and going can't change what a lookup
            // finds.
            const std::wstring source = L"extra" + std::to_wstring(t);
            registry.AddSource(source, std::make_shared<LambdaSource>(
                                           [](StringView, std::uint64_t, FuncListEntryInfo&) {
                                             return false;
                                           }));
            registry.RemoveSource(source);
            break;
          }
          default:
            // Two of the first eight steps get past this in each thread, which makes 16 global
            // triggers in all.
            if (i >= 8) break;  // a few: every later call runs them all
            // Without a body the trigger continues the chain, so calls still reach the method.
            registry.AddGlobalTrigger(t, std::make_shared<quor::rpc_testing::RecordingTrigger>(
                                             journal, L"g" + std::to_wstring(t)));
            registry.AddTriggerSource(L"ts" + std::to_wstring(t),
                                      std::make_shared<quor::rpc_testing::FixedTriggerSource>(
                                          quor::FuncListTriggers{}));
            break;
        }
      }
    });
  }
  // The counters and the journal are read only once every thread has ended.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(calls, 8 * 75);
  const auto events = journal.Events();
  // The journal also holds create, read and trigger events, so only the exact text is counted. 600
  // matches mean that each call ran the method exactly once.
  EXPECT_EQ(std::count(events.begin(), events.end(), L"call m"), 8 * 75);
}

}  // namespace
