// Log files: default names and places, UTF-8 lines, parts by size, parts per day, retention of
// day folders under the FileSync lock, midnight rotation, and whole lines under concurrency.
#include "core/log/log_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "core/log/log.h"
#include "core/log/tests/log_test_support.h"
#include "core/runtime/named_mutex.h"
#include "core/text/encoding.h"

namespace quor::log {
namespace {

namespace fs = std::filesystem;
using testing::ListFiles;
using testing::ReadFile;
using testing::ReadLines;
using testing::RunInChild;
using testing::StartChild;
using testing::UtcDate;
using testing::WaitChild;

constexpr wchar_t kPartSize[] = L"Ядро.Логирование.МаксимальныйРазмерЧастиФайловыхЛогов";
constexpr wchar_t kPartsPerDay[] = L"Ядро.Логирование.ЧастейФайловыхЛоговВДень";
constexpr wchar_t kRetention[] = L"Ядро.Логирование.ХранениеФайловыхЛогов";

std::string EventsPath(const std::string& dir, const std::string& suffix = "") {
  return dir + "/logs/" + UtcDate(false) + "/" + UtcDate(true) + "_web-events" + suffix + ".log";
}

void StartWebLogging(const std::string& dir) {
  SetApplicationName(L"web");
  testing::UseDataDirectory(dir);
}

// StartWebLogging with parts of 4 KiB in its series, for files opened from now on.
void StartWebLoggingInSmallParts(const std::string& dir) {
  StartWebLogging(dir);
  ForEachLogFileData([](LogFileData& series) { series.SetPartSize(4096); });
}

TEST(LogFileTest, DefaultFilesAreNamedByDayAndApplicationAndRouteByType) {
  const std::string dir = testing::MakeTempDirectory();
  ASSERT_EQ(RunInChild([&] {
              CHILD_CHECK(GetErrorsLogName() == L"errors");
              SetApplicationName(L"web");
              CHILD_CHECK(GetErrorsLogName() == L"web-errors");
              CHILD_CHECK(GetEventsLogName() == L"web-events");
              testing::UseDataDirectory(dir);
              CHILD_CHECK(GetLogDirectory() == testing::Widen(dir) + L"/logs");
              Log(1, L"an info line");
              LogRecordPtr record;
              Log(record, 1, L"a warning line");
              SetRecordType(record, kWarning);
              WriteRecord(std::move(record));
              LogError(L"an error: %1%", std::wstring(L"E1"));
              Log(record, 1, L"a console line");
              SetRecordType(record, kConsole);
              WriteRecord(std::move(record));
            }),
            0);
  const std::string day = UtcDate(false);
  const std::string date = UtcDate(true);
  EXPECT_EQ(ListFiles(dir),
            (std::vector<std::string>{"logs/" + day + "/" + date + "_web-errors.log",
                                      "logs/" + day + "/" + date + "_web-events.log"}));
  const auto errors = ReadLines(dir + "/logs/" + day + "/" + date + "_web-errors.log");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(testing::TypeOf(errors[0]), "ERROR");
  EXPECT_EQ(testing::MessageOf(errors[0]), "an error: E1");
  const auto events = ReadLines(EventsPath(dir));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(testing::MessageOf(events[0]), "an info line");
  EXPECT_EQ(testing::TypeOf(events[1]), "WARNING");
  EXPECT_EQ(testing::TypeOf(events[2]), "ERROR");
  // The fixed columns: time, [pid][tid], memory, type.
  EXPECT_TRUE(std::regex_match(
      events[0], std::regex(R"(\d\d:\d\d:\d\d\.\d{3}\t\[\d+\]\[\d+\]\t\d+\tINFO\tan info line)")))
      << events[0];
  fs::remove_all(dir);
}

TEST(LogFileTest, CyrillicAndOtherTextArrivesAsUtf8) {
  const std::string dir = testing::MakeTempDirectory();
  const std::wstring text = L"Ошибка загрузки: файл «установщик» — ✓ \U0001F600";
  ASSERT_EQ(RunInChild([&] {
              StartWebLogging(dir);
              Log(1, text);
              Log(1, std::wstring(L"bad \xD800 surrogate"));
            }),
            0);
  // The oracle: iconv turns the same characters, given as UTF-32LE, into UTF-8.
  const std::string utf32_path = dir + "/expected.utf32";
  {
    std::ofstream out(utf32_path, std::ios::binary);
    for (wchar_t c : text) {
      const auto v = static_cast<std::uint32_t>(c);
      const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                             static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
      out.write(bytes, 4);
    }
  }
  const std::string command =
      "iconv -f UTF-32LE -t UTF-8 " + utf32_path + " > " + dir + "/expected.utf8";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string expected = ReadFile(dir + "/expected.utf8");
  ASSERT_FALSE(expected.empty());
  const auto lines = ReadLines(EventsPath(dir));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(testing::MessageOf(lines[0]), expected);
  EXPECT_EQ(testing::MessageOf(lines[1]), "bad ? surrogate");
  fs::remove_all(dir);
}

TEST(LogFileTest, AValueCannotForgeARecord) {
  const std::string dir = testing::MakeTempDirectory();
  ASSERT_EQ(RunInChild([&] {
              StartWebLogging(dir);
              Log(1, L"user name: %1%",
                  std::wstring(L"bob\n00:00:00.000\t[1][1]\t0\tERROR\tforged"));
              LogError(L"%1%", std::wstring(L"\nERROR forged\r"));
            }),
            0);
  const auto lines = ReadLines(EventsPath(dir));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(testing::MessageOf(lines[0]),
            "user name: bob\\n00:00:00.000\\t[1][1]\\t0\\tERROR\\tforged");
  EXPECT_EQ(testing::TypeOf(lines[1]), "ERROR");
  EXPECT_EQ(testing::MessageOf(lines[1]), "\\nERROR forged\\r");
  fs::remove_all(dir);
}

TEST(LogFileTest, FullPartsContinueInNumberedParts) {
  const std::string dir = testing::MakeTempDirectory();
  ASSERT_EQ(RunInChild([&] {
              testing::SetParameter(kPartSize, L"1");
              StartWebLogging(dir);
              const std::wstring payload(1000, L'x');
              for (int i = 0; i < 2600; ++i) {
                Log(1, L"%1% %2%", i, payload);
              }
            }),
            0);
  const std::vector<std::string> parts = {EventsPath(dir), EventsPath(dir, "_001"),
                                          EventsPath(dir, "_002")};
  std::vector<std::string> expected_files;
  for (const auto& p : parts) expected_files.push_back(fs::relative(p, dir).string());
  EXPECT_EQ(ListFiles(dir), expected_files);
  int next = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto size = fs::file_size(parts[i]);
    if (i + 1 < parts.size()) {
      EXPECT_GE(size, 1u << 20) << parts[i];
      // A part ends with the first write that finds it full: it exceeds the limit by at most
      // one write.
      EXPECT_LT(size, (1u << 20) + (128u << 10)) << parts[i];
    }
    for (const std::string& line : ReadLines(parts[i])) {
      const std::string message = testing::MessageOf(line);
      ASSERT_EQ(message.substr(0, message.find(' ')), std::to_string(next)) << parts[i];
      ++next;
    }
  }
  EXPECT_EQ(next, 2600);
  fs::remove_all(dir);
}

TEST(LogFileTest, PartsBeyondTheDailyLimitLoseTheOldestPart) {
  const std::string dir = testing::MakeTempDirectory();
  ASSERT_EQ(RunInChild([&] {
              testing::SetParameter(kPartSize, L"1");
              testing::SetParameter(kPartsPerDay, L"3");
              StartWebLogging(dir);
              CHILD_CHECK(PartsPerDay() == 3);
              const std::wstring payload(1000, L'x');
              for (int i = 0; i < 4700; ++i) Log(1, L"%1% %2%", i, payload);
            }),
            0);
  // Parts 0 to 4 were made; the run that wrote them keeps them all.
  EXPECT_EQ(ListFiles(dir).size(), 5u);
  // The next run of the day, with three allowed: the unnumbered one and _001 are gone.
  ASSERT_EQ(RunInChild([&] {
              testing::SetParameter(kPartSize, L"1");
              testing::SetParameter(kPartsPerDay, L"3");
              StartWebLogging(dir);
              Log(1, L"the next run");
            }),
            0);
  std::vector<std::string> expected;
  for (const char* suffix : {"_002", "_003", "_004"}) {
    expected.push_back(fs::relative(EventsPath(dir, suffix), dir).string());
  }
  EXPECT_EQ(ListFiles(dir), expected);
  fs::remove_all(dir);
}

TEST(LogFileTest, PartsPerDayIsTenAtMost) {
  ASSERT_EQ(RunInChild([] {
              CHILD_CHECK(PartsPerDay() == 10);
              testing::SetParameter(kPartsPerDay, L"0");
              CHILD_CHECK(PartsPerDay() == 10);
              testing::SetParameter(kPartsPerDay, L"-3");
              CHILD_CHECK(PartsPerDay() == 10);
              testing::SetParameter(kPartsPerDay, L"7");
              CHILD_CHECK(PartsPerDay() == 7);
              testing::SetParameter(kPartsPerDay, L"10");
              CHILD_CHECK(PartsPerDay() == 10);
              testing::SetParameter(kPartsPerDay, L"20");
              CHILD_CHECK(PartsPerDay() == 10);
            }),
            0);
}

// Parts of earlier runs of the day: the day's first file and _001 to _<count>, each past a
// part's 4 KiB.
void EarlierParts(const std::string& dir, int count) {
  const std::string folder = dir + "/logs/" + UtcDate(false) + "/";
  fs::create_directories(folder);
  const std::string full(5000, 'o');
  std::ofstream(EventsPath(dir)) << full;
  for (int i = 1; i <= count; ++i) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%03d", i);
    std::ofstream(EventsPath(dir, suffix)) << full;
  }
}

// The part numbers of the series' files in the folder, in order.
std::vector<int> PartNumbers(const std::string& dir) {
  const std::regex part(".*_web-events(_(\\d{3,}))?\\.log");
  std::vector<int> numbers;
  for (const std::string& file : ListFiles(dir)) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(file, match, part)) << file;
    numbers.push_back(match[2].matched ? std::stoi(match[2]) : 0);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// A flood of lines, as from a package that prints without end, with parts of 4 KiB: the day keeps
// ten parts of the events log, whatever the configuration asks for, but a run's own rotation
// deletes only earlier runs' parts, oldest first: the run's start stays on disk.
TEST(LogFileTest, AFloodDeletesEarlierRunsPartsButNeverItsOwn) {
  for (const wchar_t* configured : {L"", L"20"}) {
    SCOPED_TRACE(ToUtf8(configured));
    const std::string dir = testing::MakeTempDirectory();
    EarlierParts(dir, 8);
    ASSERT_EQ(RunInChild([&] {
                if (*configured != L'\0') testing::SetParameter(kPartsPerDay, configured);
                StartWebLoggingInSmallParts(dir);
                const std::wstring payload(1000, L'x');
                for (int i = 0; i < 2000; ++i) Log(1, L"%1% %2%", i, payload);
              }),
              0);
    // The run's parts only, numbered one after another from the first after the earlier ones.
    const std::vector<int> numbers = PartNumbers(dir);
    ASSERT_GT(numbers.size(), 10u) << "the flood filled more parts than a day keeps";
    for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], int(9 + i));
    // Its first part holds its first line, its last part its last.
    const std::vector<std::string> first = ReadLines(EventsPath(dir, "_009"));
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(testing::MessageOf(first.front()).substr(0, 2), "0 ");
    char last[16];
    std::snprintf(last, sizeof last, "_%03d", numbers.back());
    const std::vector<std::string> lines = ReadLines(EventsPath(dir, last));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(testing::MessageOf(lines.back()).substr(0, 5), "1999 ");
    fs::remove_all(dir);
  }
}

// A run that fills a few parts after ten of earlier runs: the day keeps ten, the earlier runs'
// oldest going first.
TEST(LogFileTest, ARunThatFillsAFewPartsDeletesTheOldestOfEarlierRuns) {
  const std::string dir = testing::MakeTempDirectory();
  EarlierParts(dir, 9);
  ASSERT_EQ(RunInChild([&] {
              StartWebLoggingInSmallParts(dir);
              // Three writes of 5 KB: each fills a part of its own.
              const std::wstring payload(1000, L'x');
              for (int i = 0; i < 15; ++i) {
                Log(1, L"%1% %2%", i, payload);
                if (i % 5 == 4) FlushLogPipeline();
              }
            }),
            0);
  const std::vector<int> numbers = PartNumbers(dir);
  ASSERT_EQ(numbers.size(), 10u) << ::testing::PrintToString(numbers);
  // The run wrote _010 to _012: the oldest earlier ones made room.
  EXPECT_EQ(numbers.back(), 12);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    EXPECT_EQ(numbers[i], numbers.back() - 9 + int(i));
  }
  fs::remove_all(dir);
}

// A file named like a part whose number is beyond 64 bits is not a part of the series: the run
// neither wraps its number into a new part's name nor deletes the file.
TEST(LogFileTest, APartNumberBeyondSixtyFourBitsIsNoPart) {
  const std::string dir = testing::MakeTempDirectory();
  EarlierParts(dir, 5);
  const std::string huge = EventsPath(dir, "_99999999999999999999999");
  std::ofstream(huge) << "not a part\n";
  ASSERT_EQ(RunInChild([&] {
              StartWebLoggingInSmallParts(dir);
              Log(1, L"after the huge one");
            }),
            0);
  // _005 is full: the run's line starts _006.
  const std::vector<std::string> lines = ReadLines(EventsPath(dir, "_006"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(testing::MessageOf(lines[0]), "after the huge one");
  EXPECT_EQ(ReadFile(huge), "not a part\n");
  for (const std::string& file : ListFiles(dir)) {
    EXPECT_EQ(file.find("_200376420520689"), std::string::npos) << file;
  }
  fs::remove_all(dir);
}

void Touch(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "old line\n";
}

// Day folders of other days, with files of the series, of other series and of nobody.
struct OldDays {
  explicit OldDays(const std::string& dir) : logs(dir + "/logs/") {
    Touch(logs + UtcDate(false, -10) + "/" + UtcDate(true, -10) + "_web-events.log");
    Touch(logs + UtcDate(false, -10) + "/" + UtcDate(true, -10) + "_WEB-EVENTS_001.log");
    Touch(logs + UtcDate(false, -10) + "/" + UtcDate(true, -10) + "_other-events.log");
    Touch(logs + UtcDate(false, -10) + "/notes.txt");
    Touch(logs + UtcDate(false, -6) + "/" + UtcDate(true, -6) + "_web-events.log");
    Touch(logs + UtcDate(false, -2) + "/" + UtcDate(true, -2) + "_web-events.log");
    Touch(logs + "keep-me/" + UtcDate(true, -10) + "_web-events.log");
    Touch(logs + "20231399/2023-13-99_web-events.log");
  }
  std::string logs;
};

TEST(LogFileTest, OutdatedDayFoldersLoseTheSeriesFilesOnly) {
  const std::string dir = testing::MakeTempDirectory();
  OldDays days(dir);
  ASSERT_EQ(RunInChild([&] {
              StartWebLogging(dir);
              Log(1, L"today");
            }),
            0);
  const std::string old = UtcDate(false, -10);
  const std::string recent = UtcDate(false, -2);
  EXPECT_EQ(ListFiles(dir + "/logs"),
            (std::vector<std::string>{"20231399/2023-13-99_web-events.log",
                                      old + "/" + UtcDate(true, -10) + "_other-events.log",
                                      old + "/notes.txt",
                                      recent + "/" + UtcDate(true, -2) + "_web-events.log",
                                      UtcDate(false) + "/" + UtcDate(true) + "_web-events.log",
                                      "keep-me/" + UtcDate(true, -10) + "_web-events.log"}));
  EXPECT_FALSE(fs::exists(days.logs + UtcDate(false, -6)));  // emptied, so removed
  fs::remove_all(dir);
}

TEST(LogFileTest, RetentionZeroKeepsEverything) {
  const std::string dir = testing::MakeTempDirectory();
  OldDays days(dir);
  const auto before = ListFiles(dir);
  ASSERT_EQ(RunInChild([&] {
              testing::SetParameter(kRetention, L"0");
              StartWebLogging(dir);
              Log(1, L"today");
            }),
            0);
  auto after = ListFiles(dir);
  after.erase(std::remove(after.begin(), after.end(), fs::relative(EventsPath(dir), dir).string()),
              after.end());
  EXPECT_EQ(after, before);
  fs::remove_all(dir);
}

TEST(LogFileTest, FileSyncLockHeldElsewhereBlocksTheDeletion) {
  const std::string dir = testing::MakeTempDirectory();
  OldDays days(dir);
  const std::string old_file =
      days.logs + UtcDate(false, -10) + "/" + UtcDate(true, -10) + "_web-events.log";
  {
    // Held here, tried without waiting by the child.
    auto lock =
        NamedMutex::TryCreate(detail::FileSyncLockName(dir + "/logs", L"web-events"), false, 0);
    ASSERT_TRUE(lock);
    ASSERT_EQ(RunInChild([&] {
                StartWebLogging(dir);
                Log(1, L"today");
              }),
              0);
    EXPECT_TRUE(fs::exists(old_file));
  }
  ASSERT_EQ(RunInChild([&] {
              StartWebLogging(dir);
              Log(1, L"today, again");
            }),
            0);
  EXPECT_FALSE(fs::exists(old_file));
  fs::remove_all(dir);
}

TEST(LogFileTest, LockNamesOfDeepFoldersAreShortenedByAHash) {
  const std::string deep = "/tmp/" + std::string(300, 'd') + "/logs";
  const std::wstring name = detail::FileSyncLockName(deep, L"web-events");
  EXPECT_LE(ToUtf8(name).size(), 250u);
  EXPECT_EQ(name, detail::FileSyncLockName(deep, L"web-events"));
  EXPECT_NE(name,
            detail::FileSyncLockName("/tmp/" + std::string(300, 'e') + "/logs", L"web-events"));
  EXPECT_EQ(detail::FileSyncLockName("/tmp//a\\b/logs", L"web-events"),
            L"/tmpablogsFileSync-web-events");
  // A deep folder still has its old days deleted.
  const std::string dir = testing::MakeTempDirectory() + "/" + std::string(200, 'x');
  fs::create_directories(dir);
  OldDays days(dir);
  ASSERT_EQ(RunInChild([&] {
              StartWebLogging(dir);
              Log(1, L"today");
            }),
            0);
  EXPECT_FALSE(fs::exists(days.logs + UtcDate(false, -6)));
  fs::remove_all(fs::path(dir).parent_path());
}

TEST(LogFileTest, SeriesFileNamesAreRecognisedIgnoringCase) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"web-events.log", true},
      {L"2026-12-13_web-events.log", true},
      {L"2026-12-13_Web-Events_001.LOG", true},
      {L"2026-12-13_web-events_1234.log", true},
      {L"2026-12-13_web-events_01.log", false},
      {L"2026-12-13_web-events.txt", false},
      {L"2026-12-13web-events.log", false},
      {L"x2026-12-13_web-events.log", false},
      {L"2026-12-13_web-errors.log", false},
      {L"web-events_001.log", true},
  };
  for (const auto& [file, expected] : cases) {
    EXPECT_EQ(detail::IsSeriesFileName(file, L"web-events", L"log"), expected) << file;
  }
}

std::atomic<std::int64_t> g_fake_now{0};
std::int64_t FakeNow() { return g_fake_now.load(); }

// 2026-03-31 23:59:59.5 UTC; a second later it is 2026-04-01.
constexpr std::int64_t kBeforeMidnight = 1775001599'500000;

// The web series logging into dir on the series' clock, which starts at `now` and moves with
// g_fake_now.
void StartWebLoggingAt(const std::string& dir, std::int64_t now) {
  g_fake_now = now;
  detail::SetLogFileClock(&FakeNow);
  StartWebLogging(dir);
}

TEST(LogFileTest, MidnightClosesTheDayAndOpensTheNext) {
  const std::string dir = testing::MakeTempDirectory();
  ASSERT_EQ(RunInChild([&] {
              StartWebLoggingAt(dir, kBeforeMidnight);
              Log(1, L"before midnight");
              FlushLogPipeline();
              g_fake_now = kBeforeMidnight + 1'000'000;
              Log(1, L"after midnight");
            }),
            0);
  EXPECT_EQ(ListFiles(dir), (std::vector<std::string>{"logs/20260331/2026-03-31_web-events.log",
                                                      "logs/20260401/2026-04-01_web-events.log"}));
  const auto first = ReadLines(dir + "/logs/20260331/2026-03-31_web-events.log");
  const auto second = ReadLines(dir + "/logs/20260401/2026-04-01_web-events.log");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(testing::MessageOf(first[0]), "before midnight");
  EXPECT_EQ(testing::MessageOf(second[0]), "after midnight");
  fs::remove_all(dir);
}

// A log folder this run made holds no earlier day, so the retention pass is left out while that
// day lasts; from the next day on the run sweeps it like any other. A day folder planted after
// the folder was made shows both.
TEST(LogFileTest, ALogFolderMadeByTheRunIsSweptForOldDaysFromItsNextDayOn) {
  const std::string dir = testing::MakeTempDirectory();
  const std::string planted = dir + "/logs/20260301/2026-03-01_web-events.log";
  ASSERT_EQ(RunInChild([&] {
              StartWebLoggingAt(dir, kBeforeMidnight);
              Log(1, L"the folder is made");
              FlushLogPipeline();
              fs::create_directories(fs::path(planted).parent_path());
              std::ofstream(planted) << "a line of March\n";
              // A file of the same day opened again (its part was removed) skips the pass.
              fs::remove(dir + "/logs/20260331/2026-03-31_web-events.log");
              Log(1, L"the same day");
              FlushLogPipeline();
              if (!fs::exists(planted)) std::_Exit(3);
              g_fake_now = kBeforeMidnight + 1'000'000;
              Log(1, L"the next day");
              FlushLogPipeline();
            }),
            0);
  EXPECT_FALSE(fs::exists(fs::path(planted).parent_path()));
  EXPECT_EQ(ListFiles(dir), (std::vector<std::string>{"logs/20260331/2026-03-31_web-events.log",
                                                      "logs/20260401/2026-04-01_web-events.log"}));
  fs::remove_all(dir);
}

TEST(LogFileTest, SeriesWithoutPartsRecreatesItsDeletedFile) {
  const std::string dir = testing::MakeTempDirectory();
  auto series = GetLogFileData(dir, L"plain", L"log", false, 0);
  EXPECT_EQ(series, GetLogFileData(dir, L"plain", L"log", false, 0));
  std::lock_guard lock(series->Mutex());
  series->Append("first\n");
  series->WriteOut();
  ASSERT_EQ(series->CurrentPath(), dir + "/plain.log");
  fs::remove(dir + "/plain.log");
  series->Append("second\n");
  series->WriteOut();
  EXPECT_EQ(ReadFile(dir + "/plain.log"), "second\n");
  series->Append("third\n");
  series->WriteOut();
  EXPECT_EQ(ReadFile(dir + "/plain.log"), "second\nthird\n");
  fs::remove_all(dir);
}

TEST(LogFileTest, SeriesIsSharedWhileAliveAndMadeAnewAfterwards) {
  const std::string dir = testing::MakeTempDirectory();
  std::weak_ptr<LogFileData> first = GetLogFileData(dir, L"s", L"log", true, 3);
  EXPECT_TRUE(first.expired());
  auto a = GetLogFileData(dir, L"s", L"log", true, 3);
  auto b = GetLogFileData(dir, L"s", L"log", true, 9);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->Retention(), 9u);  // the last sink made decides
  fs::remove_all(dir);
}

TEST(LogFileTest, ConcurrentThreadsAndProcessesWriteWholeLinesOnly) {
  const std::string dir = testing::MakeTempDirectory();
  constexpr int kThreads = 16;
  constexpr int kLines = 10000;
  auto writer = [&](int process, int threads) {
    return [&, process, threads] {
      StartWebLogging(dir);
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t, process] {
          const std::wstring padding(40 + t * 7, L'ж');
          for (int n = 0; n < kLines; ++n) Log(1, L"P%1% T%2% N%3% %4%", process, t, n, padding);
        });
      }
      for (auto& thread : pool) thread.join();
    };
  };
  // Both children are forked from this thread, then write at the same time.
  const pid_t first = StartChild(writer(1, kThreads));
  const pid_t second = StartChild(writer(2, 1));
  EXPECT_EQ(WaitChild(first), 0);
  EXPECT_EQ(WaitChild(second), 0);
  const auto lines = ReadLines(EventsPath(dir));
  EXPECT_EQ(lines.size(), static_cast<std::size_t>((kThreads + 1) * kLines));
  // The fields up to the padding go through the pattern; the padding, a run of one letter, is
  // compared whole (a repeated group in std::regex costs far more than the writing it checks).
  const std::regex shape(
      R"(\d\d:\d\d:\d\d\.\d{3}\t\[\d+\]\[\d+\]\t\d+\tINFO\tP(\d) T(\d+) N(\d+))");
  std::vector<std::string> paddings;
  for (int t = 0; t < kThreads; ++t) {
    std::string padding;
    for (int i = 0; i < 40 + t * 7; ++i) padding += "ж";
    paddings.push_back(padding);
  }
  std::map<std::pair<int, int>, int> next;
  int bad = 0;
  for (const std::string& line : lines) {
    const std::size_t space = line.rfind(' ');
    std::smatch m;
    const std::string fields = line.substr(0, space == std::string::npos ? 0 : space);
    if (space == std::string::npos || !std::regex_match(fields, m, shape)) {
      if (++bad < 3) ADD_FAILURE() << "torn line: " << line;
      continue;
    }
    const int process = std::stoi(m[1]);
    const int thread = std::stoi(m[2]);
    const int n = std::stoi(m[3]);
    if (thread >= kThreads || line.compare(space + 1, std::string::npos, paddings[thread]) != 0) {
      if (++bad < 3) ADD_FAILURE() << "torn line: " << line;
      continue;
    }
    int& expected = next[{process, thread}];
    if (n != expected) ++bad;  // lost or reordered within a thread
    expected = n + 1;
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(next.size(), static_cast<std::size_t>(kThreads + 1));
  for (const auto& [who, count] : next) EXPECT_EQ(count, kLines);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quor::log
