// Tests of Set: layer precedence, the unchanged/stored/changed outcomes, the log line with its
// masked value, notifications to subscribers and the snapshot a reader holds.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/config/config.h"
#include "core/config/tests/config_test_support.h"
#include "core/runtime/thread.h"

namespace quor {
namespace {

using testing_support::LogCapture;
using testing_support::StoreValue;
using testing_support::UniqueName;
using Outcome = Config::Impl::Outcome;

using testing_support::Store;
// Drives the process-wide configuration through Set and Remove and watches the snapshot, the log
// and the calls to subscribers. Store serves the public calls, while Inside reaches the
// implementation object for Remove and Snapshot. The store outlives each test, so parameter names
// come from UniqueName, and subscriptions are removed before the locals their handlers refer to go
// out of scope. Recorder and LogCapture collect what happened, and taking their contents between
// steps lets each step be checked alone.
Config::Impl& Inside() { return Config::Instance().GetImpl(); }

// Records the calls of one subscription while it lives.
class Recorder {
 public:
  explicit Recorder(Config::ChangedNames tracked) : key_(UniqueName(L"key")) {
    // The handler keeps a pointer to this object. It must therefore stay at its address, which is
    // why copying is off, and must unsubscribe before it is destroyed.
    Store().Subscribe(key_, std::move(tracked),
                      [this](const Config::ChangedNames& changed) { calls_.push_back(changed); });
  }
  ~Recorder() { Store().Unsubscribe(key_); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  std::vector<Config::ChangedNames> Take() {
    auto calls = std::move(calls_);
    // A moved-from vector is valid but its contents are unspecified, so it is cleared to make the
    // next Take start from nothing.
    calls_.clear();
    return calls;
  }

 private:
  // Unique to each recorder: subscribing under a key already in use replaces the earlier handler,
  // so two live recorders with one key would silence the first.
  std::wstring key_;
  std::vector<Config::ChangedNames> calls_;
};

std::wstring NewValueLine(const std::wstring& name, const std::wstring& value) {
  return L"Параметру \"" + name + L"\" установлено новое значение \"" + value + L"\".";
}

TEST(SetTest, HigherLayerHidesLowerAndRemovingItRevealsTheLower) {
  const std::wstring name = UniqueName(L"layers");
  Store().Set(name, L"application", ConfigLayer::Application);
  EXPECT_EQ(Store().GetString(name), L"application");
  Store().Set(name, L"runtime", ConfigLayer::Runtime);
  EXPECT_EQ(Store().GetString(name), L"runtime");
  Store().Set(name, L"common", ConfigLayer::Common);
  EXPECT_EQ(Store().GetString(name), L"runtime") << "a lower layer stays hidden";
  // Runtime held the visible value, so its removal changes what readers get. Common shows through
  // and not Application, because it is the higher of the two layers left.
  EXPECT_EQ(Inside().Remove(name, ConfigLayer::Runtime), Outcome::kChanged);
  EXPECT_EQ(Store().GetString(name), L"common");
  // Application lies below Common, so dropping it alters the table but not the value read, hence
  // kStored. The second removal finds nothing to drop and gives kUnchanged.
  EXPECT_EQ(Inside().Remove(name, ConfigLayer::Application), Outcome::kStored);
  EXPECT_EQ(Inside().Remove(name, ConfigLayer::Application), Outcome::kUnchanged);
  EXPECT_EQ(Store().GetString(name), L"common");
  EXPECT_EQ(Inside().Remove(name, ConfigLayer::Common), Outcome::kChanged);
  EXPECT_FALSE(Store().Has(name));

  // Layer lists stay in descending order whatever the order of the Sets.
  const std::wstring ordered = UniqueName(L"order");
  for (ConfigLayer layer : {ConfigLayer::Pool, ConfigLayer::Runtime, ConfigLayer::Application,
                            ConfigLayer::PoolCustom, ConfigLayer::Common}) {
    // Each layer stores its own number as the text, so the value read at the end tells which layer
    // won: 5, the highest.
    Store().Set(ordered, std::to_wstring(static_cast<int>(layer)), layer);
  }
  // The local keeps the snapshot alive while the list below refers into its table.
  const auto snapshot = Inside().Snapshot();
  const auto& list = snapshot->table.find(ordered)->second;
  std::vector<int> layers;
  for (const auto& element : list) layers.push_back(static_cast<int>(element.layer));
  EXPECT_EQ(layers, (std::vector<int>{5, 4, 3, 2, 0}));
  EXPECT_EQ(Store().GetIntOr(ordered, -1), 5);
}

TEST(SetTest, OutcomesDecideSnapshotLogAndNotification) {
  const std::wstring name = UniqueName(L"outcomes");
  // An empty set of tracked names means that every change is reported.
  Recorder all({});
  LogCapture log;
  struct Step {
    std::wstring value;
    ConfigLayer layer;
    bool new_snapshot;
    bool notified;
    std::wstring effective;
  };
  // The rows build on each other and must stay in this order. After row five the store holds "3"
  // in Runtime and "2" in Common. Row six then adds an equal text in a lower layer: the table
  // grows, so there is a new snapshot, but readers see no difference, so nobody is notified.
  const Step steps[] = {
      {L"1", ConfigLayer::Runtime, true, true, L"1"},      // new entry: changed
      {L"1", ConfigLayer::Runtime, false, false, L"1"},    // same text, same layer: unchanged
      {L"2", ConfigLayer::Common, true, false, L"1"},      // below the effective layer: stored
      {L"2", ConfigLayer::Common, false, false, L"1"},     // unchanged again
      {L"3", ConfigLayer::Runtime, true, true, L"3"},      // top layer changes: changed
      {L"3", ConfigLayer::PoolCustom, true, false, L"3"},  // equal to the effective one: stored
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(step.layer));
    // Holding the earlier snapshot keeps its memory from being reused, so a different pointer
    // after the Set really means a new snapshot.
    const auto before = Inside().Snapshot();
    const auto counter = Store().ChangeCounter();
    // Set returns true for an unchanged value as well, so its result does not tell whether
    // anything was altered.
    EXPECT_TRUE(Store().Set(name, step.value, step.layer));
    EXPECT_EQ(Inside().Snapshot() != before, step.new_snapshot);
    // The counter is compared as a difference because other tests in the same process raise it
    // too. It moves only when the effective value changes.
    EXPECT_EQ(Store().ChangeCounter() - counter, step.notified ? 1u : 0u);
    const auto calls = all.Take();
    if (step.notified) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0], Config::ChangedNames{name});
      EXPECT_EQ(log.Take().size(), 1u) << "one line per change";
    } else {
      EXPECT_TRUE(calls.empty());
      EXPECT_TRUE(log.Take().empty());
    }
    EXPECT_EQ(Store().GetString(name), step.effective);
  }
}

TEST(SetTest, TheLogLineShowsTheNewValueAtTheExtendedLevelOnly) {
  const std::wstring name = UniqueName(L"log");
  {
    LogCapture log(3);
    Store().Set(name, L"значение", ConfigLayer::Runtime);
    const auto lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 3);
    EXPECT_EQ(lines[0].type, 0);
    EXPECT_EQ(lines[0].text, NewValueLine(name, L"значение"));
  }
  {
    LogCapture log(2);
    // The text differs from the one set above, so this Set is a real change, and only the lower
    // level of the capture keeps its line out.
    Store().Set(name, L"другое", ConfigLayer::Runtime);
    EXPECT_TRUE(log.Take().empty());
  }
}

TEST(SetTest, SecretValuesNeverReachTheLogButReadersGetThemClear) {
  struct Case {
    std::wstring stem;
    bool secret;
  };
  const Case cases[] = {
      {L"Прокси.Пароль", true}, {L"Proxy.PASSWORD", true},   {L"Облако.ПарольАдмина", true},
      {L"Api.Secret", true},    {L"Auth.AccessToken", true}, {L"TOKEN", true},
      {L"Прокси.Логин", false}, {L"Proxy.Pass", false},
  };
  for (const Case& c : cases) {
    const std::wstring name = UniqueName(c.stem);
    // The prefix matters: the log line also shows the parameter's name, and a value equal to the
    // name would be found there even when the value itself is masked.
    const std::wstring value = L"s3cr3t-" + name;
    LogCapture log;
    Store().Set(name, value, ConfigLayer::Runtime);
    const std::wstring text = log.AllText();
    EXPECT_NE(text.find(L"установлено новое значение"), std::wstring::npos);
    // The check works in both directions: a secret value must be absent, and a value under a plain
    // name must be present, so masking everything would fail as well.
    EXPECT_EQ(text.find(value) == std::wstring::npos, c.secret)
        << std::string(name.begin(), name.end());
    if (c.secret) {
      EXPECT_NE(text.find(L"\"***\""), std::wstring::npos);
    }
    // Masking concerns the log alone; the stored value is untouched.
    EXPECT_EQ(Store().GetString(name), value);
    // The mismatch messages of reads hide the value too.
    log.Take();
    // The value is no Boolean word, so the read throws and logs a message that quotes it, masked
    // or clear according to the name.
    EXPECT_THROW(Store().GetBoolOr(name, false), ParameterValueTypeMismatch);
    EXPECT_EQ(log.AllText().find(value) == std::wstring::npos, c.secret);
  }
}

TEST(SetTest, LayerOutOfRangeFailsAndChangesNothing) {
  const std::wstring name = UniqueName(L"bad_layer");
  // 6 and -1 are the nearest numbers outside the valid layers 0 to 5, so an error of one at either
  // end shows up.
  for (int layer : {6, -1, 100}) {
    LogCapture log;
    const auto before = Inside().Snapshot();
    try {
      Store().Set(name, L"x", static_cast<ConfigLayer>(layer));
      FAIL() << "no exception";
    } catch (const Exception& e) {
      const std::wstring expected = L"Попытка установить значение параметру конфигурации \"" +
                                    name + L"\" в некорректный слой (ConfigLayer(" +
                                    std::to_wstring(layer) + L")).";
      EXPECT_EQ(e.Details(), expected);
      EXPECT_EQ(e.ErrorCode(), -1);
      // The same text that the exception carries is logged exactly once as an error.
      EXPECT_EQ(log.TextsOfType(kErrorRecordType), std::vector<std::wstring>{expected});
    }
    // The pointer itself is unchanged, so the bad layer is refused before a new snapshot is put in
    // place.
    EXPECT_EQ(Inside().Snapshot(), before);
    EXPECT_FALSE(Store().Has(name));
  }
}

TEST(SetTest, SubscribersGetTheirIntersectionOnly) {
  const std::wstring a = UniqueName(L"A");
  const std::wstring b = UniqueName(L"B");
  const std::wstring c = UniqueName(L"C");
  Recorder tracks_ab({a, b});
  Recorder tracks_all({});
  Store().Set(b, L"1", ConfigLayer::Runtime);
  // The handler is told of b alone, although it tracks a as well: it gets the names that are both
  // tracked and changed.
  EXPECT_EQ(tracks_ab.Take(), std::vector<Config::ChangedNames>{{b}});
  EXPECT_EQ(tracks_all.Take(), std::vector<Config::ChangedNames>{{b}});
  Store().Set(c, L"1", ConfigLayer::Runtime);
  // When no tracked name has changed the handler is not called at all, instead of being called
  // with an empty set.
  EXPECT_TRUE(tracks_ab.Take().empty());
  EXPECT_EQ(tracks_all.Take(), std::vector<Config::ChangedNames>{{c}});
}

TEST(SetTest, SubscribeReplacesUnsubscribeRemovesEmptyHandlerIsIgnored) {
  const std::wstring key = UniqueName(L"key");
  const std::wstring name = UniqueName(L"sub");
  int first = 0;
  int second = 0;
  Store().Subscribe(key, {name}, [&](const Config::ChangedNames&) { ++first; });
  Store().Subscribe(key, {name}, [&](const Config::ChangedNames&) { ++second; });
  // An empty handler neither replaces nor removes the one in place, so the second handler still
  // counts the change below.
  Store().Subscribe(key, {name}, Config::ChangeHandler());
  Store().Set(name, L"1", ConfigLayer::Runtime);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  Store().Unsubscribe(key);
  // Unsubscribing a key that is no longer there does nothing.
  Store().Unsubscribe(key);
  Store().Set(name, L"2", ConfigLayer::Runtime);
  EXPECT_EQ(second, 1);
}

TEST(SetTest, ThrowingHandlersAreLoggedAndTheOthersStillRun) {
  const std::wstring name = UniqueName(L"throwing");
  std::vector<std::wstring> keys;
  std::vector<int> order;
  // Keys sort in this order, and handlers run in key order.
  const std::wstring base = UniqueName(L"handlers");
  // Remembers each key so that the end of the test can remove them all; the handlers refer to
  // local variables and must not stay subscribed after the test returns.
  auto subscribe = [&](const wchar_t* suffix, std::function<void()> body) {
    keys.push_back(base + suffix);
    Store().Subscribe(keys.back(), {name}, [body](const Config::ChangedNames&) { body(); });
  };
  subscribe(L".1", [&] {
    order.push_back(1);
    throw Exception(L"платформенная ошибка");
  });
  subscribe(L".2", [&] {
    order.push_back(2);
    // The first four bytes are valid UTF-8 for "ой". The byte FF never occurs in UTF-8, so the log
    // shows the replacement character U+FFFD for it and does not lose the message.
    throw std::runtime_error("\xD0\xBE\xD0\xB9 \xFF");
  });
  subscribe(L".3", [&] {
    order.push_back(3);
    // An int carries no message and is not a standard exception, so the line falls back to the
    // text for an unrecognised error.
    throw 42;
  });
  subscribe(L".4", [&] { order.push_back(4); });
  LogCapture log;
  // Set still returns true although three of its four handlers throw.
  EXPECT_TRUE(Store().Set(name, L"1", ConfigLayer::Runtime));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(log.TextsOfType(kErrorRecordType),
            (std::vector<std::wstring>{
                L"Ошибка в обработчике изменения конфигурации: платформенная ошибка",
                L"Ошибка в обработчике изменения конфигурации: ой \uFFFD",
                L"Ошибка в обработчике изменения конфигурации: Неопознанная ошибка."}));
  for (const auto& key : keys) Store().Unsubscribe(key);
}

TEST(SetTest, HandlersRunUnnamedAndMayCallSetAgain) {
  const std::wstring outer = UniqueName(L"outer");
  const std::wstring inner = UniqueName(L"inner");
  const std::wstring key = UniqueName(L"key");
  // Starts with a word that is no expected result, so a handler that never ran would fail the
  // check.
  std::wstring name_inside = L"unset";
  Store().Subscribe(key, {outer}, [&](const Config::ChangedNames&) {
    name_inside = GetCurrentThreadName();
    // This call has to return, so handlers cannot run under a non-recursive lock that Set itself
    // takes. The handler does not track the inner name, so the nested change does not call it
    // again.
    Store().Set(inner, L"from handler", ConfigLayer::Runtime);
  });
  // The thread gets a name first, so that both its absence inside the handler and its return
  // afterwards can be seen.
  SetCurrentThreadName(L"cfg-test");
  Store().Set(outer, L"1", ConfigLayer::Runtime);
  EXPECT_EQ(name_inside, L"");
  EXPECT_EQ(GetCurrentThreadName(), L"cfg-test");
  EXPECT_EQ(Store().GetString(inner), L"from handler");
  Store().Unsubscribe(key);
}

TEST(SetTest, AReaderKeepsItsSnapshot) {
  const std::wstring name = UniqueName(L"snapshot");
  Store().Set(name, L"old", ConfigLayer::Runtime);
  const auto held = Inside().Snapshot();
  Store().Set(name, L"new", ConfigLayer::Runtime);
  // A Set puts a new snapshot in place and leaves the held one as it was, so a reader sees one
  // consistent state for as long as it holds the pointer.
  EXPECT_EQ(held->TryGet<std::wstring>(name, true), L"old");
  EXPECT_EQ(Store().GetString(name), L"new");
}

TEST(SetTest, EqualTextsShareOneCachedValue) {
  // A value made by a cached option is reused by a later Set of the same text.
  const std::wstring a = UniqueName(L"share_a");
  const std::wstring b = UniqueName(L"share_b");
  // The text contains a unique name, so no other test can already have put the same text in the
  // cache.
  const std::wstring text = L"[\"shared-" + a + L"\"]";
  Store().Set(a, text, ConfigLayer::Runtime);
  LogCapture log;  // the String-type warning is expected here
  const ParameterValue* converted = Store().GetConvertedValue<OptArray<std::wstring>>(a);
  // Two null pointers would also compare equal at the end, so the first one must be ruled out
  // here.
  ASSERT_NE(converted, nullptr);
  Store().Set(b, text, ConfigLayer::Runtime);
  // Comparing pointers shows that both parameters share one converted object; equal contents alone
  // would not prove it.
  EXPECT_EQ(Store().GetConvertedValue<OptArray<std::wstring>>(b), converted);
}

}  // namespace
}  // namespace quor
