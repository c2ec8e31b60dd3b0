// Settings sections: the document around a section, "FileData", the load rules with the backup,
// the change announcement, the registry, and writers in several threads and processes.
#include "desktop_settings/section_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "blcore/tests/support/local_subscriber_methods.h"
#include "core/runtime/named_mutex.h"
#include "core/text/encoding.h"
#include "desktop_settings/tests/settings_test_support.h"

namespace quor::desktop::settings {
namespace {

using testing::FileExists;
using testing::ListFolder;
using testing::ReadBytes;
using testing::WriteBytes;

// Fixture that records the change events of the section named "A", the one topic its recorder
// subscribes to. Tests that check announcements therefore have to use that section name.
class SectionStorageTest : public testing::SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    recorder_ = std::make_unique<blcore::testing::LocalEventRecorder>(
        std::vector<std::wstring>{L"A_settings.change"});
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp, so the recorder is gone before the base fixture is
    // dismantled.
    recorder_.reset();
    SettingsTest::TearDown();
  }

  // Each call makes a separate DesktopStorage over the same files, "_settings" and
  // "_settings.bac". Sections in these tests thus meet only through the disk, as independent
  // processes would.
  std::shared_ptr<DesktopStorage> Storage() { return std::make_shared<DesktopStorage>(L""); }

  // The stored document, parsed.
  HashTable Document(bool backup = false) {
    // Reads through a new storage, past any SectionStorage under test. Empty text leaves the table
    // empty instead of being parsed.
    std::wstring text;
    DesktopStorage(L"").Load(text, backup);
    HashTable document;
    if (!text.empty()) document.FromString(text);
    return document;
  }
  void StoreDocument(const std::wstring& text) { DesktopStorage(L"").Save(text); }

  std::unique_ptr<blcore::testing::LocalEventRecorder> recorder_;
};

// Equal bytes alone cannot show that a file was left alone. A replacement by rename changes the
// inode, and a rewrite in place changes the modification time.
struct FileIdentity {
  std::string bytes;
  ino_t inode = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity Identity(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  // Seconds and nanoseconds are joined into one number: 5 s and 20 ns give 5000000020. The cast
  // comes before the multiplication, so the product is computed in 64 bits.
  return {ReadBytes(path), info.st_ino,
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

TEST_F(SectionStorageTest, TheFirstValueWritesTheSectionAndANewFileDataRecord) {
  SectionStorage section(L"A", Storage());
  section.SetValue(L"k", AnyValue(7));

  const HashTable document = Document();
  EXPECT_EQ(document.At(L"A").At(L"k").GetInt(), 7);
  const HashTable& record = document.At(L"FileData").GetObject();
  EXPECT_EQ(record.Size(), 3u);
  const std::wstring created = record.At(L"created").GetText();
  // A new record carries one timestamp in both fields; they part at a later change, as
  // AChangeRewritesItsSectionOnly shows.
  EXPECT_EQ(record.At(L"changed").GetText(), created);
  EXPECT_TRUE(std::regex_match(ToUtf8(created), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")))
      << ToUtf8(created);
  const std::string guid = ToUtf8(record.At(L"guid").GetText());
  // The 7 that opens the third group and the 8, 9, a or b that opens the fourth are the version
  // and variant marks of a version 7 UUID.
  EXPECT_TRUE(std::regex_match(
      guid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << guid;
  EXPECT_TRUE(Log().Has(L"Новая запись о создании файла: " + record.ToString()));
  EXPECT_EQ(document.Size(), 2u);
}

TEST_F(SectionStorageTest, AnUnchangedValueTouchesNoFileButIsStillAnnounced) {
  SectionStorage section(L"A", Storage());
  // Two different values are needed for the setup: the first save creates the main file, and the
  // second turns that file into the backup, so both exist to be compared.
  section.SetValue(L"k", AnyValue(1));
  section.SetValue(L"k", AnyValue(L"два"));
  ASSERT_TRUE(FileExists(PathOf("_settings.bac")));
  const FileIdentity main = Identity(PathOf("_settings"));
  const FileIdentity backup = Identity(PathOf("_settings.bac"));
  Log().Clear();
  // The setup writes were announced too, so the third write is measured against this count and
  // must add exactly one event.
  const std::size_t announced = recorder_->Events().size();

  section.SetValue(L"k", AnyValue(L"два"));
  EXPECT_TRUE(Log().Has(L"Настройки не изменились - не пишем на диск"));
  EXPECT_TRUE(Log().Has(L"Сброс настроек на диск завершён"));
  EXPECT_EQ(Identity(PathOf("_settings")), main);
  EXPECT_EQ(Identity(PathOf("_settings.bac")), backup);
  const auto events = recorder_->Events();
  ASSERT_EQ(events.size(), announced + 1);
  EXPECT_EQ(events.back().first, L"A_settings.change");
  EXPECT_EQ(events.back().second, L"[\"k\"]");
}

TEST_F(SectionStorageTest, AChangeRewritesItsSectionOnly) {
  // The starting document has a second key in A, a nested section B, and "Other", which is not
  // even an object. Each must come through a change of A's "k" unharmed.
  StoreDocument(
      L"{\"A\":{\"k\":1,\"keep\":true},\"B\":{\"x\":[1,2,{\"y\":null}]},\"Other\":5,"
      L"\"FileData\":{\"created\":\"2020-01-01T00:00:00\",\"changed\":\"2020-01-01T00:00:00\","
      L"\"guid\":\"g\"}}");
  const HashTable before = Document();
  SectionStorage section(L"A", Storage());
  EXPECT_TRUE(section.GetValue(L"keep").GetBool());
  section.SetValue(L"k", AnyValue(2));

  const HashTable after = Document();
  EXPECT_EQ(after.At(L"A").At(L"k").GetInt(), 2);
  EXPECT_TRUE(after.At(L"A").At(L"keep").GetBool());
  EXPECT_EQ(after.At(L"B"), before.At(L"B"));
  EXPECT_EQ(after.At(L"Other"), before.At(L"Other"));
  const HashTable& record = after.At(L"FileData").GetObject();
  EXPECT_EQ(record.At(L"created").GetText(), L"2020-01-01T00:00:00");
  EXPECT_EQ(record.At(L"guid").GetText(), L"g");
  // The old date lies years back, so a refreshed timestamp cannot equal it by chance, while
  // "created" and "guid" must be carried over.
  EXPECT_NE(record.At(L"changed").GetText(), L"2020-01-01T00:00:00");
  EXPECT_EQ(Log().Count(L"Новая запись о создании файла"), 0u);
}

TEST_F(SectionStorageTest, LoadRules) {
  struct Case {
    const char* what;
    std::optional<std::wstring> main;    // nothing: no file
    std::optional<std::wstring> backup;  // nothing: no file
    // Overwrites the main file with bytes that are no archive. When the case also expects two
    // warnings, the backup is broken in the same way.
    bool main_is_garbage;
    // No value means that the section starts empty, so "v" reads as Null.
    std::optional<std::int64_t> expected;  // the section's "v"
    // The complete list of load warnings, in order; an extra or missing one fails the case.
    std::vector<std::wstring> warnings;
  };
  const std::wstring first =
      L"Не удалось загрузить настройки. Пробуем загрузить настройки из резервной копии.";
  const std::wstring second = L"Не удалось загрузить настройки. Используем настройки по умолчанию";
  // The backup is consulted only when the main file exists but cannot be unpacked or parsed. A
  // missing file, an empty document, or a section that is absent or no object gives an empty
  // section, even if the backup holds a good value.
  const std::vector<Case> cases = {
      {"valid main", L"{\"S\":{\"v\":1}}", L"{\"S\":{\"v\":2}}", false, 1, {}},
      {"invalid main, valid backup", L"{\"S\":{\"v\":", L"{\"S\":{\"v\":2}}", false, 2, {first}},
      {"both invalid", L"{\"S\"", L"[1,2]", false, std::nullopt, {first, second}},
      {"unreadable archive, valid backup", std::nullopt, L"{\"S\":{\"v\":3}}", true, 3, {first}},
      // A missing backup is no failure: the section just starts empty.
      {"unreadable archive, no backup", std::nullopt, std::nullopt, true, std::nullopt, {first}},
      {"unreadable archive, unreadable backup",
       std::nullopt,
       std::nullopt,
       true,
       std::nullopt,
       {first, second}},
      {"missing main, valid backup", std::nullopt, L"{\"S\":{\"v\":4}}", false, std::nullopt, {}},
      {"empty main document", L"", L"{\"S\":{\"v\":5}}", false, std::nullopt, {}},
      {"section not an object", L"{\"S\":[1]}", L"{\"S\":{\"v\":6}}", false, std::nullopt, {}},
      {"section missing", L"{\"T\":{}}", L"{\"S\":{\"v\":6}}", false, std::nullopt, {}},
  };
  // Builds a whole archive under another storage name and renames it into place. Saving straight
  // to the tested name could not place a backup on its own, since a save writes the main file and
  // moves the old one aside.
  const auto place = [this](const std::string& name, const std::wstring& text) {
    DesktopStorage(L"scratch").Save(text);
    ASSERT_EQ(std::rename(PathOf("scratch_settings").c_str(), PathOf(name).c_str()), 0);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one folder, so files left by the previous case would otherwise take the
    // place of those meant to be missing.
    for (const std::string& name : ListFolder(Folder())) std::remove(PathOf(name).c_str());
    if (c.main) place("_settings", *c.main);
    if (c.backup) place("_settings.bac", *c.backup);
    if (c.main_is_garbage) WriteBytes(PathOf("_settings"), "this is no archive");
    // For example, "unreadable archive, unreadable backup" expects two warnings and gets its
    // backup broken here, while "both invalid" also expects two but keeps its placed files,
    // because its archives are sound and only the text inside is bad.
    if (c.main_is_garbage && c.warnings.size() == 2) WriteBytes(PathOf("_settings.bac"), "PK");
    Log().Clear();
    SectionStorage section(L"S", Storage());
    const AnyValue v = section.GetValue(L"v");
    if (c.expected) {
      ASSERT_EQ(v.Type(), AnyValue::ValueType::Int);
      EXPECT_EQ(v.GetInt(), *c.expected);
    } else {
      EXPECT_EQ(v.Type(), AnyValue::ValueType::Null);
    }
    EXPECT_EQ(Log().Matching(L"Не удалось загрузить настройки"), c.warnings);
    // The backup is read only after a failure.
    const std::wstring backup_read =
        L"Читаем настройки из файла: " + FromUtf8(PathOf("_settings.bac"));
    // One warning or more means one attempt on the backup, even where no backup file exists;
    // without a warning its path must not appear as read.
    EXPECT_EQ(Log().Count(backup_read), c.warnings.empty() ? 0u : 1u);
  }
}

TEST_F(SectionStorageTest, ASectionThatIsNoObjectIsReplacedAtTheNextSave) {
  StoreDocument(L"{\"S\":\"text\",\"T\":{\"u\":1}}");
  SectionStorage section(L"S", Storage());
  EXPECT_EQ(section.GetValue(L"v").Type(), AnyValue::ValueType::Null);
  // The old text has no keys to merge with, so the new object takes its place entirely; the
  // neighbour T stays as it was.
  section.SetValue(L"v", AnyValue(1));
  const HashTable document = Document();
  EXPECT_EQ(document.At(L"S").ToString(), L"{\"v\":1}");
  EXPECT_EQ(document.At(L"T").ToString(), L"{\"u\":1}");
}

TEST_F(SectionStorageTest, CommonSettingsIsDroppedAndWrittenBackAtOnce) {
  StoreDocument(L"{\"CommonSettings\":{\"v\":1},\"T\":{\"u\":1}}");
  SectionStorage common(L"CommonSettings", Storage());
  // A section of that name therefore never loads.
  EXPECT_EQ(common.GetValue(L"v").Type(), AnyValue::ValueType::Null);
  // No value has been set, so the change found on disk comes from opening the section alone.
  const HashTable document = Document();
  EXPECT_EQ(document.ToString(), L"{\"T\":{\"u\":1}}");
  // The plain rewrite touches no "FileData".
  EXPECT_EQ(document.TryGet(L"FileData"), nullptr);
}

TEST_F(SectionStorageTest, AnUnreadableMainFileAtSaveTimeMergesIntoTheBackup) {
  StoreDocument(L"{\"A\":{\"v\":1},\"B\":{\"w\":2}}");
  // The second save turns the first document into the backup. "C" exists only in the main file, so
  // breaking that file loses it, while A and B remain recoverable.
  StoreDocument(L"{\"A\":{\"v\":1},\"B\":{\"w\":2},\"C\":3}");
  SectionStorage section(L"A", Storage());
  const std::string backup = ReadBytes(PathOf("_settings.bac"));
  for (const std::string& broken : {std::string("junk"), std::string()}) {
    WriteBytes(PathOf("_settings"), broken);
    // The length doubles as the value: "junk" writes 4 and the empty file writes 0. The two passes
    // thus store different numbers, and each can be told from the 1 in the backup.
    section.SetValue(L"v", AnyValue(broken.size()));
    const HashTable document = Document();
    EXPECT_EQ(document.At(L"A").At(L"v").GetInt(), static_cast<std::int64_t>(broken.size()));
    // The backup's other sections survive, and the broken file never became the backup.
    EXPECT_EQ(document.At(L"B").ToString(), L"{\"w\":2}");
    EXPECT_EQ(ReadBytes(PathOf("_settings.bac")), backup);
  }
  EXPECT_EQ(Log().Count(L"[SectionStorage::Save] Failed to read settings. Set to empty"), 2u);

  // A document that is no JSON inside a whole archive counts the same.
  StoreDocument(L"{not json");
  // The StoreDocument above moved the last good document into the backup, so the bytes to compare
  // with are read again.
  const std::string kept = ReadBytes(PathOf("_settings.bac"));
  section.SetValue(L"v", AnyValue(9));
  EXPECT_EQ(Document().At(L"B").ToString(), L"{\"w\":2}");
  EXPECT_EQ(ReadBytes(PathOf("_settings.bac")), kept);
}

TEST_F(SectionStorageTest, TheRegistryMakesOneStoragePerNameAndLoadsOnce) {
  // The names used here occur in no other test of this suite, so the single load counted below
  // belongs to this test's first request.
  StoreDocument(L"{\"RegistryOnce\":{\"v\":1}}");
  Log().Clear();
  SectionStorage& first = GetSectionStorage(L"RegistryOnce");
  SectionStorage& second = GetSectionStorage(L"RegistryOnce");
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(Log().Count(L"Загружаем настройки из файла"), 1u);
  EXPECT_EQ(first.GetValue(L"v").GetInt(), 1);
  EXPECT_TRUE(first.NotifiesOnChange());

  // Muting sets a flag on the one shared object, so it affects everyone who holds that section,
  // not just this caller. The flag is switched back on below for the same reason.
  SectionStorage& muted = GetMutedSectionStorage(L"RegistryOnce");
  EXPECT_EQ(&muted, &first);
  EXPECT_FALSE(muted.NotifiesOnChange());
  EXPECT_TRUE(Log().Has(L"Оповещение об изменении настроек для RegistryOnce отключено"));
  muted.SetNotifyOnChange(true);
  EXPECT_TRUE(Log().Has(L"Оповещение об изменении настроек для RegistryOnce включено"));
  EXPECT_NE(&GetSectionStorage(L"RegistryOther"), &first);
}

TEST_F(SectionStorageTest, ChangedKeysAreAJsonArrayInUtf8) {
  EXPECT_EQ(SerializeChangedKeys({std::wstring(L"quor::shared::ProxySettingsStorage")}),
            "[\"quor::shared::ProxySettingsStorage\"]");
  // Text is written as raw UTF-8, two bytes for each of the four Cyrillic letters. Quotes inside a
  // key are escaped, and a key without a value becomes null.
  EXPECT_EQ(SerializeChangedKeys({std::wstring(L"Ключ \"1\""), std::nullopt}),
            "[\"\xD0\x9A\xD0\xBB\xD1\x8E\xD1\x87 \\\"1\\\"\",null]");
}

TEST_F(SectionStorageTest, ThreadsWritingTheirOwnSectionsLoseNothing) {
  constexpr int kWrites = 25;
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([this, t] {
      // Each thread has its own section and storage objects, so only the files are shared. Every
      // save merges one section into the whole document; if two saves overlapped, one could write
      // back an older copy of the other's section.
      SectionStorage section(L"Thread" + std::to_wstring(t), Storage());
      for (int i = 0; i < kWrites; ++i) section.SetValue(L"n", AnyValue(i));
    });
  }
  for (std::thread& writer : writers) writer.join();
  const HashTable document = Document();
  for (int t = 0; t < 3; ++t) {
    // The loop counts from 0, so the last value written is 24. A smaller number would mean that a
    // later write was lost.
    EXPECT_EQ(document.At(L"Thread" + std::to_wstring(t)).At(L"n").GetInt(), kWrites - 1);
  }
}

// Entry points run by the tests below in fresh processes of this executable.
class SectionStorageChild : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* folder = std::getenv("QUOR_TEST_SETTINGS_DIR");
    if (!folder) GTEST_SKIP() << "run by a parent test";
    folder_ = folder;
    // Points the settings at the parent's folder, and has to happen before a storage is created.
    // Unlike SettingsTest, this fixture makes no folder of its own.
    Config::Instance().Set(L"Ядро.Сервер приложений.КаталогДанных", FromUtf8(folder_),
                           ConfigLayer::Runtime);
  }
  std::string folder_;
};

TEST_F(SectionStorageChild, WritesItsSection) {
  // The parent gives each child its own section name, so the processes compete for the file but
  // never for a section.
  const std::wstring name = FromUtf8(std::getenv("QUOR_TEST_SECTION"));
  SectionStorage section(name, std::make_shared<DesktopStorage>(L""));
  for (int i = 0; i < 25; ++i) section.SetValue(L"n", AnyValue(i));
}

TEST_F(SectionStorageChild, HoldsTheLock) {
  // The same mutex that guards saves to the unnamed storage. It is held until the end of the test
  // body, when the pointer is destroyed.
  const std::unique_ptr<NamedMutex> lock = NamedMutex::Create(SettingsMutexName(L""));
  WriteBytes(folder_ + "/held", "");
  // Long enough for a save that ignored the lock to finish before "released" appears, which the
  // parent would then notice.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Written while the mutex is still held, so a process that obtains it afterwards is sure to find
  // this file.
  WriteBytes(folder_ + "/released", "");
}

TEST_F(SectionStorageTest, ProcessesWritingTheirOwnSectionsLoseNothing) {
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    children.push_back(testing::StartChild(
        "SectionStorageChild.WritesItsSection",
        {"QUOR_TEST_SETTINGS_DIR=" + Folder(), "QUOR_TEST_SECTION=Process" + std::to_string(p)}));
    ASSERT_GT(children.back(), 0);
  }
  SectionStorage section(L"Parent", Storage());
  // The parent writes while both children are running, so three processes contend for the file.
  // The document is read only after the children have exited.
  for (int i = 0; i < 25; ++i) section.SetValue(L"n", AnyValue(i));
  for (const pid_t child : children) {
    const int status = testing::WaitChild(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const HashTable document = Document();
  for (const wchar_t* name : {L"Process0", L"Process1", L"Parent"}) {
    EXPECT_EQ(document.At(name).At(L"n").GetInt(), 24) << ToUtf8(name);
  }
}

TEST_F(SectionStorageTest, AProcessHoldingTheLockMakesASaveWait) {
  const pid_t child = testing::StartChild("SectionStorageChild.HoldsTheLock",
                                          {"QUOR_TEST_SETTINGS_DIR=" + Folder()});
  ASSERT_GT(child, 0);
  while (!FileExists(PathOf("held"))) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Reached only once "held" exists, and the child creates that file after taking the mutex, so
  // this save starts while the lock is busy.
  SectionStorage section(L"Waiting", Storage());
  section.SetValue(L"v", AnyValue(1));
  // The save could only run once the other process let go.
  EXPECT_TRUE(FileExists(PathOf("released")));
  EXPECT_EQ(Document().At(L"Waiting").At(L"v").GetInt(), 1);
  const int status = testing::WaitChild(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace quor::desktop::settings
