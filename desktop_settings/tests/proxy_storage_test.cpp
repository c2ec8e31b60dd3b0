// The stored proxy choice: the record in both directions, the saver's place among the handlers of
// the sync event, the loader, and the password kept out of the file and the logs.
#include "desktop_settings/proxy_storage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "blcore/tests/support/local_subscriber_methods.h"
#include "core/config/config.h"
#include "core/text/encoding.h"
#include "desktop_settings/secret_store.h"
#include "desktop_settings/section_storage.h"
#include "desktop_settings/tests/settings_test_support.h"
#include "offline_shared/src/proxy-settings-lib/process_proxy.h"

namespace quor::desktop::settings {
namespace {

using appcore::DataContext;
using appcore::DataContextSynchronizer;
using appcore::EventBus;
using communication::InternetProxy;
using shared::ProxySettingsStorage;
using SyncEvent = DataContextSynchronizer::SyncEvent<ProxySettingsStorage>;

// Keeps passwords in memory, or refuses like a locked or missing service.
class FakeSecretStore final : public ISecretStore {
 public:
  // A second Store for the same URL and login replaces the password, as the pair is the key. When
  // unreachable it changes nothing and gives its reason in error.
  bool Store(const std::wstring& url, const std::wstring& login, const std::wstring& password,
             std::wstring& error) override {
    if (!reachable) {
      error = L"no session bus";
      return false;
    }
    kept[{url, login}] = password;
    return true;
  }
  // An empty result has two meanings: with error filled the service could not be asked, with error
  // untouched it holds no password for this pair.
  std::optional<std::wstring> Lookup(const std::wstring& url, const std::wstring& login,
                                     std::wstring& error) override {
    if (!reachable) {
      error = L"no session bus";
      return std::nullopt;
    }
    const auto found = kept.find({url, login});
    if (found == kept.end()) return std::nullopt;
    return found->second;
  }
  bool Remove(const std::wstring& url, const std::wstring& login, std::wstring& error) override {
    if (!reachable) {
      error = L"no session bus";
      return false;
    }
    // Erasing a pair that was never kept still counts as success.
    kept.erase({url, login});
    return true;
  }

  // Tests switch this while a saver or loader already holds the store, so it takes effect at their
  // next call.
  bool reachable = true;
  // The proxy's type is no part of the key: the same URL and login share one password whatever the
  // type.
  std::map<std::pair<std::wstring, std::wstring>, std::wstring> kept;
};

// Builds the third alternative of the choice. By index, 0 is the system's proxy, 1 is no proxy and
// 2 is a proxy given by the user.
ProxySettingsStorage Given(std::wstring url, std::wstring login, std::wstring password, int type) {
  return ProxySettingsStorage(
      std::in_place_index<2>,
      InternetProxy{std::move(url), std::move(login), std::move(password), type});
}

// Savers and loaders are locals of the test bodies, so they are destroyed before the bus, data
// context and secret store that the fixture owns.
class ProxyStorageTest : public testing::SettingsTest {
 protected:
  // Every test its own section: the registry keeps sections for the life of the process.
  std::wstring Section() const {
    // The name of the running test makes the section unique, so a record left in the registry by
    // one test is not found by another. The change event's name is built from it too, as the
    // section followed by "_settings.change".
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return L"Proxy" + FromUtf8(info->name());
  }
  // Loads the settings text through a new DesktopStorage at each call instead of asking the
  // section registry, then goes down from the document to the section and to the proxy key.
  HashTable StoredRecord() {
    std::wstring text;
    DesktopStorage(L"").Load(text, false);
    HashTable document;
    document.FromString(text);
    return document.At(Section()).At(kProxySettingsKey).GetObject();
  }

  EventBus bus;
  DataContext data;
  // Shared by the savers, the loaders and the test itself, which looks into the kept passwords
  // directly.
  std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
};

// The option in the record is 2 minus the index of the choice: the system's proxy (0) is written
// as 2, no proxy (1) as 1, a given proxy (2) as 0. Each choice is turned into a table and back,
// and loses nothing but its password.
TEST_F(ProxyStorageTest, ChoicesBecomeRecordsWithOppositeOptionNumbers) {
  struct Case {
    ProxySettingsStorage choice;
    std::wstring record;
  };
  const std::vector<Case> cases = {
      {ProxySettingsStorage(),
       L"{\"login\":\"\",\"option\":2,\"password\":\"\",\"type\":0,\"url\":\"\"}"},
      {ProxySettingsStorage(std::in_place_index<1>),
       L"{\"login\":\"\",\"option\":1,\"password\":\"\",\"type\":0,\"url\":\"\"}"},
      {Given(L"http://proxy:3128", L"", L"", 0),
       L"{\"login\":\"\",\"option\":0,\"password\":\"\",\"type\":0,\"url\":\"http://proxy:3128\"}"},
      {Given(L"socks5://127.0.0.1:1080", L"пользователь", L"s3cr3t", 5),
       L"{\"login\":\"пользователь\",\"option\":0,\"password\":\"\",\"type\":5,\"url\":"
       L"\"socks5://127.0.0.1:1080\"}"},
      {Given(L"socks5h://h:1", L"u", L"p", 7),
       L"{\"login\":\"u\",\"option\":0,\"password\":\"\",\"type\":7,\"url\":\"socks5h://h:1\"}"},
  };
  for (const Case& c : cases) {
    const HashTable record = TypeConverter::ConvertToTable(c.choice);
    // The text is compared whole, so the keys must come out in this order and unused fields must
    // be written as empty strings or 0.
    EXPECT_EQ(record.ToString(), c.record);
    const ProxySettingsStorage back = TypeConverter::Convert(record);
    ASSERT_EQ(back.index(), c.choice.index());
    // std::get<2> throws for any other alternative, and the first two choices have no fields to
    // compare.
    if (back.index() == 2) {
      const InternetProxy& proxy = std::get<2>(back);
      const InternetProxy& original = std::get<2>(c.choice);
      EXPECT_EQ(proxy.url, original.url);
      EXPECT_EQ(proxy.login, original.login);
      EXPECT_EQ(proxy.type, original.type);
      EXPECT_EQ(proxy.password, L"");  // never in the record
    }
  }
  // Convert answers an unreadable record with index 0, which is also a proper choice. Without this
  // count a failed read of the first case would pass for a good one.
  EXPECT_EQ(Log().Count(L"Failed to read ProxySettingsStorage"), 0u);
}

// Convert does not throw on a bad record: it falls back to the system's choice and logs one error
// line. An option outside 0 to 2 falls back the same way, but silently.
TEST_F(ProxyStorageTest, RecordsBecomeChoices) {
  struct Case {
    const wchar_t* record;
    std::size_t index;
    bool error_line;
  };
  // The other fields matter for option 0 alone. Option -1 with a text as type gives no error,
  // while option 0 without a password field, or with the type as the text "5", is refused as a
  // whole.
  const std::vector<Case> cases = {
      {L"{\"option\":0,\"type\":5,\"url\":\"socks5://h:1\",\"login\":\"u\",\"password\":\"\"}", 2,
       false},
      {L"{\"option\":1}", 1, false},
      {L"{\"option\":2}", 0, false},
      {L"{\"option\":7}", 0, false},
      {L"{\"option\":-1,\"type\":\"x\"}", 0, false},
      {L"{\"option\":0,\"type\":5,\"url\":\"socks5://h:1\",\"login\":\"u\"}", 0, true},
      {L"{\"option\":0,\"type\":\"5\",\"url\":\"u\",\"login\":\"l\",\"password\":\"\"}", 0, true},
      {L"{\"option\":\"0\"}", 0, true},
      {L"{}", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.record));
    // Convert logs its failures, so lines of the case before would spoil the count.
    Log().Clear();
    HashTable record;
    record.FromString(c.record);
    EXPECT_EQ(TypeConverter::Convert(record).index(), c.index);
    const std::vector<std::wstring> errors = Log().Matching(L"Failed to read ProxySettingsStorage");
    // ASSERT, because errors[0] is read below when a line is expected.
    ASSERT_EQ(errors.size(), c.error_line ? 1u : 0u);
    if (c.error_line) {
      EXPECT_EQ(errors[0].rfind(L"ERROR <TypeConverter::Convert> Failed to read "
                                L"ProxySettingsStorage, error ",
                                0),
                0u)
          << ToUtf8(errors[0]);
    }
  }
  // A password written in clear by an older version is still read.
  HashTable legacy;
  legacy.FromString(
      L"{\"option\":0,\"type\":0,\"url\":\"http://p:1\",\"login\":\"u\",\"password\":\"old\"}");
  EXPECT_EQ(std::get<2>(TypeConverter::Convert(legacy)).password, L"old");
}

// Handlers of one event run in the order they were connected. The saver connects in its
// constructor, so a handler added afterwards finds the new record already on disk.
TEST_F(ProxyStorageTest, TheFileIsWrittenBeforeHandlersConnectedAfterTheSaver) {
  StorageSaver saver(data, bus, Section(), secrets);
  appcore::ScopedConnections later(bus);
  int seen = 0;
  appcore::Subscribe<SyncEvent>(later, [&](const SyncEvent& event) {
    ++seen;
    // Inside the lambda a failed ASSERT leaves the handler, not the test.
    ASSERT_NE(event.value, nullptr);
    EXPECT_EQ(StoredRecord().At(L"option").GetInt(), 0);
    EXPECT_EQ(StoredRecord().At(L"url").GetText(), L"http://proxy:3128");
  });
  // A temporary synchronizer is enough: the handlers have run by the time Sync returns, as the
  // count on the next line shows.
  DataContextSynchronizer(bus, data).Sync(Given(L"http://proxy:3128", L"", L"", 0));
  // The checks on the file sit inside the handler, so a handler that never ran would otherwise
  // pass unnoticed.
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(
      Log().Has(L"INFO <StorageSaver::SaveValue> Save setting storage "
                L"type:quor::shared::ProxySettingsStorage value:{\"login\":\"\",\"option\":0,"
                L"\"password\":\"\",\"type\":0,\"url\":\"http://proxy:3128\"}"));
}

TEST_F(ProxyStorageTest, ASyncWithoutAValueStoresAndSavesTheSystemChoice) {
  StorageSaver saver(data, bus, Section(), secrets);
  EXPECT_FALSE(data.Contains<ProxySettingsStorage>());
  // With no choice in the data context, making the saver writes no file.
  EXPECT_FALSE(testing::FileExists(PathOf("_settings")));
  // The event carries no value. The saver then puts a default choice, index 0, into the data
  // context and saves it, which gives option 2 in the record.
  appcore::Emit(bus, SyncEvent{});
  ASSERT_TRUE(data.Contains<ProxySettingsStorage>());
  EXPECT_EQ(data.Find<ProxySettingsStorage>()->index(), 0u);
  EXPECT_EQ(StoredRecord().At(L"option").GetInt(), 2);
}

TEST_F(ProxyStorageTest, AValueAlreadyThereIsSavedWhenTheSaverIsMade) {
  // The choice must be set before the saver is made: its constructor finds the value through Watch
  // and saves it with no Sync at all.
  data.Set(ProxySettingsStorage(std::in_place_index<1>));
  StorageSaver saver(data, bus, Section(), secrets);
  EXPECT_TRUE(
      Log().Has(L"DEBUG <DataContextSynchronizer::Watch> ALREADY LIES HERE "
                L"quor::shared::ProxySettingsStorage"));
  EXPECT_EQ(StoredRecord().ToString(),
            L"{\"login\":\"\",\"option\":1,\"password\":\"\",\"type\":0,\"url\":\"\"}");
  StorageLoader loader(data, Section(), secrets);
  const std::optional<ProxySettingsStorage> loaded = loader.LoadValue(Section());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->index(), 1u);
}

// The installer's road without subscribers: each save and each proxy change writes the begin
// record of its delivery (with the changed keys) and then its end record, and no business-logic
// worker or event loop thread is started for it.
TEST_F(ProxyStorageTest, SavesAndProxyChangesWriteTheirDeliveryRecords) {
  StorageSaver saver(data, bus, Section(), secrets);
  // Drops what the saver's constructor logged, so that just the deliveries made below are
  // collected.
  Log().Clear();
  // Called directly, without a Sync, so no handler of the bus takes part.
  saver.SaveValue(Section(), ProxySettingsStorage(std::in_place_index<1>));
  proxy_settings::SetProcessProxy(
      proxy_settings::ProxyRecord(proxy_settings::HTTP, L"10.0.0.7", L"8080", L"", L""));
  proxy_settings::ClearProcessProxy();

  std::vector<std::pair<std::int32_t, std::wstring>> deliveries;
  for (const auto& line : Log().Lines()) {
    // Kind 41 marks the begin record and 42 the end record. They are kept in the order of the log,
    // so a delivery that began before the last one ended would break the comparison.
    if (line.kind == 41 || line.kind == 42) deliveries.emplace_back(line.kind, line.text);
  }
  const std::wstring event = L"\"" + Section() + L"_settings.change\"";
  const std::vector<std::pair<std::int32_t, std::wstring>> expected = {
      {41, event + L" payload:\n[\"quor::shared::ProxySettingsStorage\"]"},
      {42, event},
      {41, L"\"http.proxy_changed\" payload:\nnull"},
      {42, L"\"http.proxy_changed\""},
      {41, L"\"http.proxy_changed\" payload:\nnull"},
      {42, L"\"http.proxy_changed\""},
  };
  EXPECT_EQ(deliveries, expected);

  // Linux lists each thread of the process here and cuts a thread name in comm to 15 characters.
  // "RpcServiceEvent" has exactly 15, so the full name can still be found.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    EXPECT_EQ(name.find("FutureInvoke"), std::string::npos);
    EXPECT_EQ(name.find("RpcServiceEvent"), std::string::npos);
  }
}

TEST_F(ProxyStorageTest, SavingAnnouncesTheKeyAsUtf8JsonAtEveryProtocolVersion) {
  // Listens before the first save, since events sent earlier would not be recorded.
  blcore::testing::LocalEventRecorder recorder({Section() + L"_settings.change"});
  const wchar_t* const parameter = L"Ядро.Асинхронные сообщения.ВерсияПротоколаСериализации";
  StorageSaver saver(data, bus, Section(), secrets);
  for (const wchar_t* version : {L"1", L"7"}) {
    Config::Instance().Set(parameter, version, ConfigLayer::Runtime);
    // The recorder keeps the events of the first pass, so the second pass counts from here.
    const std::size_t before = recorder.Events().size();
    // Both passes save the same choice, and each must bring one event: an unchanged record is
    // still announced.
    saver.SaveValue(Section(), ProxySettingsStorage(std::in_place_index<1>));
    const auto events = recorder.Events();
    ASSERT_EQ(events.size(), before + 1) << version;
    EXPECT_EQ(events.back().first, Section() + L"_settings.change");
    EXPECT_EQ(events.back().second, L"[\"quor::shared::ProxySettingsStorage\"]");
    EXPECT_EQ(SerializeChangedKeys({std::wstring(L"quor::shared::ProxySettingsStorage")}),
              "[\"quor::shared::ProxySettingsStorage\"]");
  }
  // Config is one instance for the process, so the value set last in the loop would otherwise stay
  // for later tests.
  Config::Instance().Set(parameter, L"5", ConfigLayer::Runtime);
}

TEST_F(ProxyStorageTest, TheSameChoiceSavedTwiceWritesOnce) {
  StorageSaver saver(data, bus, Section(), secrets);
  DataContextSynchronizer sync(bus, data);
  sync.Sync(Given(L"http://proxy:3128", L"u", L"", 0));
  const std::string first = testing::ReadBytes(PathOf("_settings"));
  Log().Clear();
  sync.Sync(Given(L"http://proxy:3128", L"u", L"", 0));
  EXPECT_EQ(Log().Count(L"Настройки не изменились - не пишем на диск"), 1u);
  // A second write would have turned the first file into the .bac backup, so equal bytes together
  // with no backup mean that the disk was left alone.
  EXPECT_EQ(testing::ReadBytes(PathOf("_settings")), first);
  EXPECT_FALSE(testing::FileExists(PathOf("_settings.bac")));
}

// Having nothing stored is an ordinary state: the result is empty and LoadValue logs no line of
// any level.
TEST_F(ProxyStorageTest, NothingStoredLoadsNothingSilently) {
  StorageLoader loader(data, Section(), secrets);
  EXPECT_FALSE(loader.LoadValue(Section()));
  EXPECT_EQ(Log().Count(L"StorageLoader::LoadValue"), 0u);
}

TEST_F(ProxyStorageTest, AStoredValueThatIsNoObjectFailsTheLoad) {
  // Puts a number where the record belongs, straight into the section and past the saver.
  GetMutedSectionStorage(Section()).SetValue(kProxySettingsKey, AnyValue(5));
  StorageLoader loader(data, Section(), secrets);
  // The failure ends as an empty result and one error line; no exception reaches the caller.
  EXPECT_FALSE(loader.LoadValue(Section()));
  const std::vector<std::wstring> errors = Log().Matching(L"failed to load storage: ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind(L"ERROR <StorageLoader::LoadValue> failed to load storage: ", 0), 0u);
}

TEST_F(ProxyStorageTest, APasswordGoesToTheSecretStoreNeverToTheFileOrTheLog) {
  // The ASCII start lets the searches below find a leaked part even if the Cyrillic end were
  // encoded differently.
  const std::wstring password = L"s3cr3t-Пароль";
  {
    StorageSaver saver(data, bus, Section(), secrets);
    DataContextSynchronizer sync(bus, data);
    sync.Sync(Given(L"socks5://127.0.0.1:1080", L"user", password, 5));
    // Another login changes the record, so the first file becomes the backup.
    sync.Sync(Given(L"socks5://127.0.0.1:1080", L"user2", password + L"2", 5));
  }
  // The first login's proxy is no longer chosen: its password went with it.
  EXPECT_EQ(secrets->kept.count({L"socks5://127.0.0.1:1080", L"user"}), 0u);
  // operator[] adds an empty entry for a missing key, so a password that was not kept shows up
  // here as a mismatch.
  EXPECT_EQ((secrets->kept[{L"socks5://127.0.0.1:1080", L"user2"}]), password + L"2");
  EXPECT_EQ(StoredRecord().At(L"password").GetText(), L"");
  const std::vector<std::string> views =
      testing::PythonZipViews({PathOf("_settings"), PathOf("_settings.bac")});
  ASSERT_EQ(views.size(), 2u);
  for (const std::string& view : views) {
    // The view must be of file data before the searches mean anything; a view without the data
    // would hold no password either.
    EXPECT_EQ(view.rfind("data ", 0), 0u) << view;
    // The views show the content as hex, so the password is turned into UTF-8 and then hex before
    // it is searched for.
    EXPECT_EQ(view.find(testing::Hex(ToUtf8(password))), std::string::npos) << view;
    EXPECT_EQ(view.find(testing::Hex("s3cr3t")), std::string::npos) << view;
  }
  EXPECT_EQ(Log().Matching(L"s3cr3t"), std::vector<std::wstring>{});
  // One line for each of the two saves. A password that is set is logged as HIDDEN, while an empty
  // one is logged as it is.
  EXPECT_EQ(Log().Count(L"\"password\":\"HIDDEN\""), 2u);

  // An empty data context and a new loader: the file has no password, so the one found below can
  // come from the secret store alone.
  DataContext fresh;
  StorageLoader loader(fresh, Section(), secrets);
  const std::optional<ProxySettingsStorage> loaded = loader.LoadValue(Section());
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->index(), 2u);
  const InternetProxy& proxy = std::get<2>(*loaded);
  EXPECT_EQ(proxy.url, L"socks5://127.0.0.1:1080");
  EXPECT_EQ(proxy.login, L"user2");
  EXPECT_EQ(proxy.password, password + L"2");
  EXPECT_EQ(proxy.type, 5);
  EXPECT_EQ(Log().Matching(L"s3cr3t"), std::vector<std::wstring>{});
}

// A password the user cleared is forgotten by the service, not brought back at the next start;
// without a service the save goes on and says so in an information line.
TEST_F(ProxyStorageTest, AClearedPasswordIsForgottenByTheSecretStore) {
  {
    StorageSaver saver(data, bus, Section(), secrets);
    DataContextSynchronizer sync(bus, data);
    sync.Sync(Given(L"socks5://127.0.0.1:1080", L"user", L"old-secret", 5));
    // The same URL and login with an empty password: the saver removes the entry instead of
    // storing an empty one.
    sync.Sync(Given(L"socks5://127.0.0.1:1080", L"user", L"", 5));
  }
  EXPECT_EQ(secrets->kept.count({L"socks5://127.0.0.1:1080", L"user"}), 0u);
  DataContext fresh;
  StorageLoader loader(fresh, Section(), secrets);
  const std::optional<ProxySettingsStorage> loaded = loader.LoadValue(Section());
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->index(), 2u);
  // A pair that the store does not know loads with an empty password, and the rest of the proxy is
  // intact.
  EXPECT_EQ(std::get<2>(*loaded).password, L"");

  secrets->reachable = false;
  // A second bus keeps this saver and its events apart from the fixture's bus.
  EventBus other_bus;
  StorageSaver saver(fresh, other_bus, Section(), secrets);
  DataContextSynchronizer(other_bus, fresh)
      .Sync(Given(L"socks5://127.0.0.1:1081", L"user", L"", 5));
  EXPECT_EQ(Log().Count(L"the cleared proxy password is not removed: no secret service (no "
                        L"session bus)"),
            1u);
  // Failing to remove a password is information here, while failing to keep one is logged as a
  // warning.
  EXPECT_EQ(Log().Count(L"WARNING"), 0u);
  EXPECT_EQ(StoredRecord().At(L"url").GetText(), L"socks5://127.0.0.1:1081");
}

// Whatever replaces a given proxy (another server, another login, no proxy, the system's), the
// replaced proxy's password leaves the secret store; a new password for the same proxy stays.
TEST_F(ProxyStorageTest, ThePasswordOfAProxyNoLongerChosenLeavesTheSecretStore) {
  const std::wstring url = L"http://127.0.0.1:3128";
  struct Case {
    const char* what;
    ProxySettingsStorage next;
    bool old_kept;
  };
  // The old entry stays only where both URL and login are unchanged. In "another server" the port
  // moves from 3128 to 3129, so the entry for 3128 goes although the login is still ann.
  const std::vector<Case> cases = {
      {"no proxy", ProxySettingsStorage(std::in_place_index<1>), false},
      {"the system's", ProxySettingsStorage(std::in_place_index<0>), false},
      {"another server", Given(L"http://127.0.0.1:3129", L"ann", L"other", 0), false},
      {"another login", Given(url, L"bob", L"other", 0), false},
      {"the same proxy, a new password", Given(url, L"ann", L"newer", 0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fake store, so entries of the case before must go first.
    secrets->kept.clear();
    // Each case has its own bus and data context, so a single saver hears each Sync and no earlier
    // choice lies there when it is made.
    EventBus own_bus;
    DataContext own_data;
    StorageSaver saver(own_data, own_bus, Section(), secrets);
    DataContextSynchronizer sync(own_bus, own_data);
    sync.Sync(Given(url, L"ann", L"first", 0));
    ASSERT_EQ((secrets->kept[{url, L"ann"}]), L"first");
    sync.Sync(c.next);
    // count does not add the key, as operator[] would.
    EXPECT_EQ(secrets->kept.count({url, L"ann"}), c.old_kept ? 1u : 0u);
    // The two choices without a proxy have no password to look for, and std::get<2> would throw on
    // them.
    if (c.next.index() == 2) {
      const InternetProxy& next = std::get<2>(c.next);
      EXPECT_EQ((secrets->kept[{next.url, next.login}]), next.password);
    }
  }

  // Without a service the choice is stored all the same, and an information line says so.
  secrets->reachable = false;
  StorageSaver saver(data, bus, Section(), secrets);
  DataContextSynchronizer(bus, data).Sync(ProxySettingsStorage(std::in_place_index<1>));
  // The Sync above may have logged a failed removal for the proxy left by the last case; clearing
  // here leaves the one line that the replacement below must give.
  Log().Clear();
  // The empty password asks for a removal as well, but that failure has a different text and is
  // not counted below.
  DataContextSynchronizer(bus, data).Sync(Given(url, L"ann", L"", 0));
  DataContextSynchronizer(bus, data).Sync(ProxySettingsStorage(std::in_place_index<1>));
  EXPECT_EQ(Log().Count(L"INFO <StorageSaver::SaveValue> the password of the proxy no longer "
                        L"chosen is not removed: no secret service (no session bus)"),
            1u);
  EXPECT_EQ(StoredRecord().At(L"option").GetInt(), 1);
}

TEST_F(ProxyStorageTest, WithoutASecretServiceTheRestOfTheRecordIsKept) {
  secrets->reachable = false;
  StorageSaver saver(data, bus, Section(), secrets);
  DataContextSynchronizer(bus, data).Sync(Given(L"socks5://127.0.0.1:1080", L"user", L"pw", 5));
  // Only the password is lost: the save goes on, and the record keeps URL, login and type.
  EXPECT_EQ(Log().Count(L"WARNING <StorageSaver::SaveValue> the proxy password is not kept"), 1u);
  EXPECT_EQ(StoredRecord().ToString(),
            L"{\"login\":\"user\",\"option\":0,\"password\":\"\",\"type\":5,\"url\":"
            L"\"socks5://127.0.0.1:1080\"}");
  StorageLoader loader(data, Section(), secrets);
  const std::optional<ProxySettingsStorage> loaded = loader.LoadValue(Section());
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->index(), 2u);
  EXPECT_EQ(std::get<2>(*loaded).login, L"user");
  // An unreachable store does not fail the load either; the proxy comes back with an empty
  // password and one warning.
  EXPECT_EQ(std::get<2>(*loaded).password, L"");
  EXPECT_EQ(Log().Count(L"WARNING <StorageLoader::LoadValue> the proxy password is not available"),
            1u);
}

TEST_F(ProxyStorageTest, AFailedSaveIsLoggedAndTheNextHandlerStillRuns) {
  // Connected before the counting handler, so the failing save runs first and could stop the later
  // handler if its exception got out.
  StorageSaver saver(data, bus, Section(), secrets);
  appcore::ScopedConnections later(bus);
  int seen = 0;
  appcore::Subscribe<SyncEvent>(later, [&](const SyncEvent&) { ++seen; });
  // The data directory is a file now: nothing can be written there.
  const std::string blocked = PathOf("blocked");
  testing::WriteBytes(blocked, "");
  // Changed after the saver was made, so the save fails only if the directory is looked up at the
  // time of saving.
  Config::Instance().Set(L"Ядро.Сервер приложений.КаталогДанных", FromUtf8(blocked),
                         ConfigLayer::Runtime);
  DataContextSynchronizer(bus, data).Sync(ProxySettingsStorage(std::in_place_index<1>));
  EXPECT_EQ(seen, 1);
  // The choice stays in the data context although it did not reach the disk, so it holds for this
  // run.
  EXPECT_EQ(data.Find<ProxySettingsStorage>()->index(), 1u);
  EXPECT_EQ(Log().Count(L"ERROR <StorageSaver::SaveValue> failed to save storage: "), 1u);
}

}  // namespace
}  // namespace quor::desktop::settings
