// Settings files: the archive format checked by Python's zipfile, the text round trip, the backup,
// the take-over of another storage's files, damaged files, and saves that fail part-way.
#include "desktop_settings/desktop_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/config/config.h"
#include "core/log/log_record.h"
#include "core/runtime/tests/claim_race.h"
#include "desktop_settings/tests/settings_test_support.h"

namespace quor::desktop::settings {
namespace {

using testing::FileExists;
using testing::Hex;
using testing::ListFolder;
using testing::PythonWriteZip;
using testing::PythonZipView;
using testing::ReadBytes;
using testing::WriteBytes;

// A document long enough that Deflate pays off, as every real settings document is.
const std::wstring kDocument =
    L"{\"FileData\":{\"changed\":\"2026-12-12T11:53:39\",\"created\":\"2026-12-12T11:53:39\","
    L"\"guid\":\"01932c4e-7a3b-7cde-8f01-23456789abcd\"},\"OfflineWebInstaller\":{\"quor::shared::"
    L"ProxySettingsStorage\":{\"login\":\"пользователь\",\"option\":0,\"password\":\"\",\"type\":5,"
    L"\"url\":\"socks5://127.0.0.1:1080\"}}}";

class DesktopStorageTest : public testing::SettingsTest {
 protected:
  void TearDown() override {
    Config::Instance().Set(L"Desktop.ImportSettings.", L"", ConfigLayer::Runtime);
    SettingsTest::TearDown();
  }

  std::wstring LoadText(DesktopStorage& storage, bool backup) {
    std::wstring text;
    storage.Load(text, backup);
    return text;
  }

  // An empty folder, then the documents {"n":1} and {"n":2} saved: the main file and its backup.
  // The storage returned makes its later saves through `calls`.
  DesktopStorage SavedTwice(FileCalls calls = SystemFileCalls()) {
    for (const std::string& name : ListFolder(Folder())) std::remove(PathOf(name).c_str());
    DesktopStorage storage(L"");
    storage.Save(L"{\"n\":1}");
    storage.Save(L"{\"n\":2}");
    return DesktopStorage(L"", calls);
  }
};

TEST_F(DesktopStorageTest, WithoutAPoolNameTheFilesAndTheLockAreNamedSettings) {
  EXPECT_EQ(SettingsFilePath(L"", L"_settings"), PathOf("_settings"));
  EXPECT_EQ(SettingsFilePath(L"", L"_settings.bac"), PathOf("_settings.bac"));
  EXPECT_EQ(SettingsMutexName(L""), L"_settings_mtx_");
  EXPECT_EQ(SettingsMutexName(L"pool"), L"pool_settings_mtx_");

  DesktopStorage storage(L"");
  storage.Save(kDocument);
  EXPECT_EQ(ListFolder(Folder()), std::vector<std::string>{"_settings"});
  EXPECT_TRUE(
      Log().Has(L"[DesktopStorage] Save: Производим попытку захватить мютекс _settings_mtx_"));
  EXPECT_TRUE(Log().Has(L"[DesktopStorage] Save: Мютекс _settings_mtx_ успешно захвачен"));
  EXPECT_TRUE(Log().Has(L"Сохраняем настройки в файл: " +
                        std::wstring(Folder().begin(), Folder().end()) + L"/_settings"));
  EXPECT_TRUE(Log().Has(L"[DesktopStorage] Save: Архив сохранен. Выходим."));
}

TEST_F(DesktopStorageTest, PythonSeesOneDeflateEntryDataHoldingTheUtf8Document) {
  DesktopStorage storage(L"pool");
  storage.Save(kDocument);
  const std::string view = PythonZipView(PathOf("pool_settings"));
  // 8 is ZIP_DEFLATED.
  EXPECT_EQ(view, "data 8\n" + Hex(ToUtf8(kDocument)) + "\n");
  // Private to the user, like the temporary file it was.
  struct stat info {};
  ASSERT_EQ(::stat(PathOf("pool_settings").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DesktopStorageTest, ArchivesWrittenByPythonLoad) {
  struct Case {
    bool deflate;
    std::vector<std::pair<std::string, std::string>> entries;
    std::wstring expected;
  };
  const std::vector<Case> cases = {
      {true, {{"data", ToUtf8(kDocument)}}, kDocument},
      {false, {{"data", "{\"a\":{\"b\":\"\xD0\x94\xD0\xB0\"}}"}}, L"{\"a\":{\"b\":\"Да\"}}"},
      {true, {{"other", "x"}, {"data", "{}"}}, L"{}"},
      {true, {{"data", ""}}, L""},
      // Invalid UTF-8 loads as U+FFFD.
      {true,
       {{"data",
         "A\xFF"
         "B\xC3"}},
       L"A\uFFFDB\uFFFD"},
  };
  std::vector<testing::PythonArchive> archives;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    archives.push_back(
        {PathOf("case" + std::to_string(i) + "_settings"), cases[i].entries, cases[i].deflate});
  }
  PythonWriteZips(archives);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    DesktopStorage storage(L"case" + std::to_wstring(i));
    EXPECT_EQ(LoadText(storage, false), cases[i].expected) << i;
  }
}

TEST_F(DesktopStorageTest, TextRoundTrip) {
  struct Case {
    std::wstring saved;
    std::string file_bytes;  // what the "data" entry holds
    std::wstring loaded;
  };
  std::wstring beyond = L"a";
  beyond += static_cast<wchar_t>(0x110000);
  beyond += L"b";
  std::wstring surrogate = L"x";
  surrogate += static_cast<wchar_t>(0xD800);
  const std::vector<Case> cases = {
      {L"{\"Прокси\":\"Ёжик №5\"}",
       "{\"\xD0\x9F\xD1\x80\xD0\xBE\xD0\xBA\xD1\x81\xD0\xB8\":"
       "\"\xD0\x81\xD0\xB6\xD0\xB8\xD0\xBA \xE2\x84\x96"
       "5\"}",
       L"{\"Прокси\":\"Ёжик №5\"}"},
      {L"\U0001F600", "\xF0\x9F\x98\x80", L"\U0001F600"},
      {beyond, "a?b", L"a?b"},
      {surrogate, "x?", L"x?"},
      {L"", "", L""},
  };
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    DesktopStorage storage(L"case" + std::to_wstring(i));
    storage.Save(cases[i].saved);
    EXPECT_EQ(LoadText(storage, false), cases[i].loaded) << i;
    paths.push_back(PathOf("case" + std::to_string(i) + "_settings"));
  }
  const std::vector<std::string> views = testing::PythonZipViews(paths);
  ASSERT_EQ(views.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(views[i].substr(7), Hex(cases[i].file_bytes) + "\n") << i;
    EXPECT_EQ(views[i].substr(0, 5), "data ") << i;
  }
}

TEST_F(DesktopStorageTest, TheFirstSaveMakesNoBackupTheSecondKeepsTheFirstFile) {
  DesktopStorage storage(L"");
  storage.Save(L"{\"n\":1}");
  EXPECT_FALSE(FileExists(PathOf("_settings.bac")));
  const std::string first = ReadBytes(PathOf("_settings"));
  storage.Save(L"{\"n\":2}");
  EXPECT_EQ(ReadBytes(PathOf("_settings.bac")), first);
  EXPECT_EQ(LoadText(storage, true), L"{\"n\":1}");
  EXPECT_EQ(LoadText(storage, false), L"{\"n\":2}");
  EXPECT_EQ(ListFolder(Folder()), (std::vector<std::string>{"_settings", "_settings.bac"}));
}

TEST_F(DesktopStorageTest, ADamagedMainFileNeverReplacesTheBackup) {
  DesktopStorage storage(L"");
  storage.Save(L"{\"n\":1}");
  storage.Save(L"{\"n\":2}");
  const std::string good_backup = ReadBytes(PathOf("_settings.bac"));
  PythonWriteZip(PathOf("no_data"), {{"other", "{}"}});
  // An archive without a "data" entry is no document either.
  for (const std::string& damaged : {std::string(), std::string("PK\x03\x04garbage"),
                                     std::string("not an archive"), ReadBytes(PathOf("no_data"))}) {
    WriteBytes(PathOf("_settings"), damaged);
    storage.Save(L"{\"n\":3}");
    EXPECT_EQ(ReadBytes(PathOf("_settings.bac")), good_backup);
    EXPECT_EQ(LoadText(storage, false), L"{\"n\":3}");
  }
}

TEST_F(DesktopStorageTest, LoadingAMissingFileLeavesTheTextAndADamagedOneThrows) {
  DesktopStorage storage(L"");
  std::wstring text = L"unchanged";
  storage.Load(text, false);
  EXPECT_EQ(text, L"unchanged");
  const std::wstring main = std::wstring(Folder().begin(), Folder().end()) + L"/_settings";
  EXPECT_TRUE(Log().Has(L"Не найден файл с настройками " + main));
  EXPECT_EQ(Log().Count(L"Невозможно открыть файл чтения: " + main), 1u);

  for (const std::string& damaged : {std::string(), std::string("junk"),
                                     std::string("PK\x05\x06") + std::string(18, '\0') + "x"}) {
    WriteBytes(PathOf("_settings"), damaged);
    text = L"unchanged";
    EXPECT_THROW(storage.Load(text, false), DamagedSettingsFile);
    EXPECT_EQ(text, L"unchanged");
  }
  // A data directory that does not exist yet holds nothing either; a save there fails clearly.
  Config::Instance().Set(L"Ядро.Сервер приложений.КаталогДанных", FromUtf8(PathOf("missing")),
                         ConfigLayer::Runtime);
  text = L"unchanged";
  storage.Load(text, false);
  EXPECT_EQ(text, L"unchanged");
  EXPECT_THROW(storage.Save(L"{}"), Exception);
  EXPECT_FALSE(FileExists(PathOf("missing")));
  Config::Instance().Set(L"Ядро.Сервер приложений.КаталогДанных", FromUtf8(Folder()),
                         ConfigLayer::Runtime);
  // A link is never followed.
  DesktopStorage other(L"other");
  other.Save(L"{}");
  std::remove(PathOf("_settings").c_str());
  ASSERT_EQ(::symlink(PathOf("other_settings").c_str(), PathOf("_settings").c_str()), 0);
  text = L"unchanged";
  storage.Load(text, false);
  EXPECT_EQ(text, L"unchanged");
  // Nor is a FIFO or a device read: either would hold the load for ever.
  std::remove(PathOf("_settings").c_str());
  ASSERT_EQ(::mkfifo(PathOf("_settings").c_str(), 0600), 0);
  storage.Load(text, false);
  EXPECT_EQ(text, L"unchanged");
  std::remove(PathOf("_settings").c_str());
  ASSERT_EQ(::symlink("/dev/zero", PathOf("_settings").c_str()), 0);
  storage.Load(text, false);
  EXPECT_EQ(text, L"unchanged");
  EXPECT_EQ(Log().Count(L"Невозможно открыть файл чтения: " + main), 4u);
}

// Writes with Python's zipfile, for each path and size, an archive whose "data" entry is a JSON
// object of that many bytes, mostly blanks, which Deflate shrinks about a thousand times.
void PythonWriteBlankDocuments(const std::vector<std::pair<std::string, std::size_t>>& files) {
  std::string arguments;
  for (const auto& [path, size] : files) arguments += " '" + path + "' " + std::to_string(size);
  int status = -1;
  testing::RunCommand(
      "python3 -c \"import sys, zipfile\n"
      "for path, n in zip(sys.argv[1::2], map(int, sys.argv[2::2])):\n"
      "  z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED)\n"
      "  z.writestr('data', b'{' + b' ' * (n - 2) + b'}')\n"
      "  z.close()\"" +
          arguments,
      &status);
  ASSERT_EQ(status, 0);
}

// A document of up to 16 MiB loads; a larger one is refused as a damaged file once 16 MiB have
// been inflated, before anything is widened, however small the file is.
TEST_F(DesktopStorageTest, ADocumentBeyond16MiBIsRefused) {
  constexpr std::size_t kLimit = 16u << 20;
  struct Case {
    std::wstring name;
    std::size_t size;
    bool loads;
  };
  const std::vector<Case> cases = {
      {L"at", kLimit, true}, {L"over", kLimit + 1, false}, {L"bomb", 30'000'000, false}};
  std::vector<std::pair<std::string, std::size_t>> files;
  for (const Case& c : cases) files.emplace_back(PathOf(ToUtf8(c.name) + "_settings"), c.size);
  PythonWriteBlankDocuments(files);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_LT(ReadBytes(PathOf(ToUtf8(c.name) + "_settings")).size(), 64u * 1024);
    DesktopStorage storage(c.name);
    std::wstring text = L"unchanged";
    if (c.loads) {
      storage.Load(text, false);
      EXPECT_EQ(text.size(), c.size);
      continue;
    }
    try {
      storage.Load(text, false);
      ADD_FAILURE() << "loaded";
    } catch (const DamagedSettingsFile& error) {
      EXPECT_NE(std::string(error.what()).find("16777216"), std::string::npos) << error.what();
    }
    EXPECT_EQ(text, L"unchanged");
  }
}

// The file itself is bounded before it is read: a settings file of more than 17 MiB (the document
// and a mebibyte of archive around it) is refused as damaged on the size its descriptor states,
// so a sparse terabyte costs nothing.
TEST_F(DesktopStorageTest, AFileBeyondItsBoundIsRefusedUnread) {
  constexpr std::uint64_t kFileLimit = (16u << 20) + (1u << 20);
  DesktopStorage writer(L"source");
  writer.Save(L"{\"a\":1}");
  const std::string archive = ReadBytes(PathOf("source_settings"));
  for (const std::uint64_t size : {kFileLimit + 1, std::uint64_t{1} << 40}) {
    SCOPED_TRACE(size);
    WriteBytes(PathOf("big_settings"), archive);
    ASSERT_EQ(::truncate(PathOf("big_settings").c_str(), static_cast<off_t>(size)), 0);
    DesktopStorage storage(L"big");
    std::wstring text = L"unchanged";
    try {
      storage.Load(text, false);
      ADD_FAILURE() << "loaded";
    } catch (const DamagedSettingsFile& error) {
      EXPECT_NE(std::string(error.what()).find("больше 17825792 байт"), std::string::npos)
          << error.what();
    }
    EXPECT_EQ(text, L"unchanged");
  }
}

TEST_F(DesktopStorageTest, AnotherStoragesFilesAreTakenOverWhenTheOwnAreMissing) {
  Config::Instance().Set(L"Desktop.ImportSettings.", L"old", ConfigLayer::Runtime);
  struct Case {
    bool import_main;
    bool import_backup;
    bool own_main;
    bool read_backup;
    std::wstring expected;
    std::vector<std::string> files_after;
  };
  const std::vector<Case> cases = {
      // Both of the other storage's files move, and the moved main file is read.
      {true, true, false, false, L"{\"from\":\"old main\"}", {"_settings", "_settings.bac"}},
      {true, false, false, false, L"{\"from\":\"old main\"}", {"_settings"}},
      // Its backup alone is taken only by a load of the backup.
      {false, true, false, false, L"", {"old_settings.bac"}},
      {false, true, false, true, L"{\"from\":\"old backup\"}", {"_settings.bac"}},
      // Reading the backup takes the other main file over too when the own is missing.
      {true, true, false, true, L"{\"from\":\"old backup\"}", {"_settings", "_settings.bac"}},
      // An own main file stops any take-over.
      {true,
       true,
       true,
       false,
       L"{\"from\":\"own\"}",
       {"_settings", "old_settings", "old_settings.bac"}},
  };
  for (const Case& c : cases) {
    for (const std::string& name : ListFolder(Folder())) std::remove(PathOf(name).c_str());
    DesktopStorage old_storage(L"old");
    if (c.import_backup) {
      old_storage.Save(L"{\"from\":\"old backup\"}");
      old_storage.Save(L"{\"from\":\"old main\"}");
      if (!c.import_main) std::remove(PathOf("old_settings").c_str());
    } else if (c.import_main) {
      old_storage.Save(L"{\"from\":\"old main\"}");
    }
    DesktopStorage storage(L"");
    if (c.own_main) {
      // Written without the storage, so that nothing of the other storage is touched.
      DesktopStorage own(L"own");
      own.Save(L"{\"from\":\"own\"}");
      ASSERT_EQ(::rename(PathOf("own_settings").c_str(), PathOf("_settings").c_str()), 0);
    }
    Log().Clear();
    EXPECT_EQ(LoadText(storage, c.read_backup), c.expected);
    EXPECT_EQ(ListFolder(Folder()), c.files_after);
    // A second load renames nothing.
    Log().Clear();
    EXPECT_EQ(LoadText(storage, c.read_backup), c.expected);
    EXPECT_EQ(ListFolder(Folder()), c.files_after);
    EXPECT_EQ(Log().Count(L"переименовываем"), 0u);
  }
}

TEST_F(DesktopStorageTest, TheTwoTakeOverLinesHaveTheirOwnWording) {
  Config::Instance().Set(L"Desktop.ImportSettings.", L"old", ConfigLayer::Runtime);
  DesktopStorage old_storage(L"old");
  old_storage.Save(L"{\"n\":1}");
  old_storage.Save(L"{\"n\":2}");
  DesktopStorage storage(L"");
  LoadText(storage, false);
  const std::wstring folder(Folder().begin(), Folder().end());
  EXPECT_TRUE(Log().Has(L"Найден файл настроек " + folder + L"/old_settings, переименовываем в " +
                        folder + L"/_settings"));
  EXPECT_TRUE(Log().Has(L"Найден файл с настроек " + folder +
                        L"/old_settings.bac, переименовываем в " + folder + L"/_settings.bac"));
}

// Fault seams: each call fails once its countdown runs out.
int g_fail_errno = 0;
int g_writes_left = 0;
int g_syncs_left = 0;
int g_renames_left = 0;

ssize_t FailingWrite(int fd, const void* data, size_t size) {
  if (g_writes_left-- == 0) {
    // A short write first, as a full disk gives, then the error.
    if (size > 1) return ::write(fd, data, size / 2);
    errno = g_fail_errno;
    return -1;
  }
  if (g_writes_left < -1) {
    errno = g_fail_errno;
    return -1;
  }
  return ::write(fd, data, size);
}
int FailingSync(int fd) {
  if (g_syncs_left-- == 0) {
    errno = g_fail_errno;
    return -1;
  }
  return ::fsync(fd);
}
int FailingRename(int from_dir, const char* from, int to_dir, const char* to) {
  if (g_renames_left-- == 0) {
    errno = g_fail_errno;
    return -1;
  }
  return ::renameat(from_dir, from, to_dir, to);
}

TEST_F(DesktopStorageTest, AFailedWriteKeepsWholeFilesRemovesItsTemporariesAndSaysSo) {
  struct Case {
    const char* what;
    int writes_left;
    int syncs_left;
    int renames_left;
    int error;
  };
  const std::vector<Case> cases = {
      {"write of the new main file", 0, 99, 99, ENOSPC},
      {"write of the backup copy", 1, 99, 99, ENOSPC},
      {"write of the new main file", 0, 99, 99, EIO},
      {"sync of the new main file", 99, 0, 99, EIO},
      {"sync of the backup copy", 99, 1, 99, EIO},
      {"rename of the new main file", 99, 99, 0, ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DesktopStorage storage = SavedTwice({&FailingWrite, &FailingSync, &FailingRename});
    const std::string main_before = ReadBytes(PathOf("_settings"));
    const std::string backup_before = ReadBytes(PathOf("_settings.bac"));

    g_fail_errno = c.error;
    g_writes_left = c.writes_left;
    g_syncs_left = c.syncs_left;
    g_renames_left = c.renames_left;
    Log().Clear();
    bool threw = false;
    try {
      storage.Save(L"{\"n\":3}");
    } catch (const std::exception& error) {
      threw = true;
      EXPECT_NE(FromUtf8(error.what()).find(FromUtf8(std::generic_category().message(c.error))),
                std::wstring::npos)
          << error.what();
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(Log().Count(L"Невозможно сохранить файл настроек"), 1u);
    EXPECT_EQ(Log().Count(L"Архив сохранен"), 0u);

    // No temporary file remains, and nothing has changed at all.
    EXPECT_EQ(ListFolder(Folder()), (std::vector<std::string>{"_settings", "_settings.bac"}));
    EXPECT_EQ(ReadBytes(PathOf("_settings")), main_before);
    EXPECT_EQ(ReadBytes(PathOf("_settings.bac")), backup_before);
  }
}

// Once the new main file is in place the save has succeeded: the backup's rename and the
// folder's sync come after it, and their failures are warnings.
TEST_F(DesktopStorageTest, FailuresAfterTheNewFileIsInPlaceAreWarningsNotAFailedSave) {
  struct Case {
    const char* what;
    int syncs_left;
    int renames_left;
    const wchar_t* warning;
    const wchar_t* backup;  // the document the backup then holds
  };
  const std::vector<Case> cases = {
      {"sync of the folder", 2, 99, L"Невозможно сбросить на диск каталог ", L"{\"n\":2}"},
      {"rename of the backup copy", 99, 1, L"Резервная копия настроек не обновлена: ",
       L"{\"n\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DesktopStorage storage = SavedTwice({&FailingWrite, &FailingSync, &FailingRename});

    g_fail_errno = EIO;
    g_writes_left = 99;
    g_syncs_left = c.syncs_left;
    g_renames_left = c.renames_left;
    Log().Clear();
    EXPECT_NO_THROW(storage.Save(L"{\"n\":3}"));
    EXPECT_EQ(Log().Count(L"Невозможно сохранить файл настроек"), 0u);
    const auto warnings = Log().MatchingLines(c.warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].type, log::kWarning);
    EXPECT_NE(warnings[0].text.find(FromUtf8(std::generic_category().message(EIO))),
              std::wstring::npos)
        << ToUtf8(warnings[0].text);

    EXPECT_EQ(ListFolder(Folder()), (std::vector<std::string>{"_settings", "_settings.bac"}));
    EXPECT_EQ(LoadText(storage, false), L"{\"n\":3}");
    EXPECT_EQ(LoadText(storage, true), c.backup);
  }
}

// Once another thread holds the run's end, neither a save nor the take-over of another storage's
// files changes the folder: no temporary, no file, no rename.
TEST_F(DesktopStorageTest, AfterAnotherThreadClaimsTheEndNothingChangesInTheFolder) {
  struct Case {
    const char* what;
    std::function<void()> act;
  };
  const std::vector<Case> cases = {
      {"a save", [] { DesktopStorage(L"").Save(L"{\"n\":3}"); }},
      {"a take-over",
       [] {
         Config::Instance().Set(L"Desktop.ImportSettings.", L"old", ConfigLayer::Runtime);
         std::wstring text;
         DesktopStorage(L"").Load(text, false);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : ListFolder(Folder())) std::remove(PathOf(name).c_str());
    DesktopStorage(L"").Save(L"{\"n\":1}");
    DesktopStorage(L"").Save(L"{\"n\":2}");
    DesktopStorage(L"old").Save(L"{\"n\":\"old\"}");
    DesktopStorage(L"old").Save(L"{\"n\":\"older\"}");
    if (std::string_view(c.what) == "a take-over") {
      std::remove(PathOf("_settings").c_str());
      std::remove(PathOf("_settings.bac").c_str());
    }
    std::vector<std::pair<std::string, std::string>> before;
    for (const std::string& name : ListFolder(Folder())) {
      before.emplace_back(name, ReadBytes(PathOf(name)));
    }
    EXPECT_EQ(testing_support::ActAfterAClaim(c.act), 143);
    std::vector<std::pair<std::string, std::string>> after;
    for (const std::string& name : ListFolder(Folder())) {
      after.emplace_back(name, ReadBytes(PathOf(name)));
    }
    EXPECT_EQ(after, before);
  }
}

// Entry point run by the crash test in a fresh process: saves a new document and is killed
// (SIGKILL, nothing runs after it) at the step named in the environment.
class DesktopStorageChild : public ::testing::Test {};

SaveStep g_kill_at = SaveStep::kLocked;

void KillAtStep(SaveStep step) {
  if (step == g_kill_at) ::raise(SIGKILL);
}

TEST_F(DesktopStorageChild, SavesAndIsKilled) {
  const char* folder = std::getenv("QUOR_TEST_SETTINGS_DIR");
  const char* step = std::getenv("QUOR_TEST_KILL_STEP");
  if (!folder || !step) GTEST_SKIP() << "run by a parent test";
  Config::Instance().Set(L"Ядро.Сервер приложений.КаталогДанных", FromUtf8(folder),
                         ConfigLayer::Runtime);
  g_kill_at = static_cast<SaveStep>(std::atoi(step));
  FileCalls calls = SystemFileCalls();
  calls.reached = &KillAtStep;
  DesktopStorage(L"", calls).Save(L"{\"n\":\"new\"}");
}

TEST_F(DesktopStorageTest, AKilledSaveLeavesTheOldOrTheNewDocumentInWholeFiles) {
  const std::vector<std::pair<SaveStep, const char*>> steps = {
      {SaveStep::kLocked, "old"},
      {SaveStep::kArchiveBuilt, "old"},
      {SaveStep::kMainTemporaryWritten, "old"},
      {SaveStep::kMainTemporarySynced, "old"},
      {SaveStep::kBackupTemporarySynced, "old"},
      {SaveStep::kMainRenamed, "new"},
      {SaveStep::kBackupRenamed, "new"},
      {SaveStep::kFolderSynced, "new"},
  };
  for (const auto& [step, expected] : steps) {
    SCOPED_TRACE(static_cast<int>(step));
    for (const std::string& name : ListFolder(Folder())) std::remove(PathOf(name).c_str());
    DesktopStorage storage(L"");
    storage.Save(L"{\"n\":\"older\"}");
    storage.Save(L"{\"n\":\"old\"}");

    const pid_t child =
        testing::StartChild("DesktopStorageChild.SavesAndIsKilled",
                            {"QUOR_TEST_SETTINGS_DIR=" + Folder(),
                             "QUOR_TEST_KILL_STEP=" + std::to_string(static_cast<int>(step))});
    ASSERT_GT(child, 0);
    const int status = testing::WaitChild(child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    const std::wstring expected_text = L"{\"n\":\"" + FromUtf8(expected) + L"\"}";
    EXPECT_EQ(LoadText(storage, false), expected_text);
    const std::wstring backup = LoadText(storage, true);
    EXPECT_TRUE(backup == L"{\"n\":\"older\"}" || backup == L"{\"n\":\"old\"}") << backup;

    // The next save clears what the killed one left behind.
    storage.Save(L"{\"n\":\"after\"}");
    EXPECT_EQ(ListFolder(Folder()), (std::vector<std::string>{"_settings", "_settings.bac"}));
    EXPECT_EQ(LoadText(storage, true), expected_text);
  }
}

}  // namespace
}  // namespace quor::desktop::settings
