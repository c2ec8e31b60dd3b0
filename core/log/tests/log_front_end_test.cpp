// Log call front-ends and record operations, seen through a capturing pipeline.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>

#include "core/log/log.h"
#include "core/log/statistics.h"
#include "core/log/tests/log_test_support.h"

namespace quor::log {
namespace {

// Runs the log calls against a pipeline whose one sink copies what it gets into a vector, so that
// text, type and level can be checked afterwards. CaptureEverything must come before the first log
// call: it installs the sink and sets the level at which 1 passes and 2 does not. Pipeline, level
// and vector belong to the process, so the tests that use them run in a child and start with an
// empty vector. Durations and time stamps are checked without a pipeline, on values built by hand
// and on readings of the system's clocks.
struct Seen {
  std::wstring text;
  RecordType type;
  std::int32_t level;
  bool stamped;
};

// The static is made on first use and nothing clears it, so indexes into it count from the first
// record written in the process.
std::vector<Seen>& Captured() {
  static std::vector<Seen> seen;
  return seen;
}

class CaptureSink final : public FilteredSink {
 public:
  void Write(const LogRecordPtr& record) override {
    // The text is copied by length, so it need not end in a null and may outlive the record.
    Captured().push_back({std::wstring(record->text.data(), record->text.size()), record->type,
                          record->level, !record->wall_time.IsNotADateTime()});
  }
  // The cast selects the overload above. Without it the non-const pointer would match this
  // overload again and the call would never end.
  void Write(LogRecordPtr& record) override { Write(static_cast<const LogRecordPtr&>(record)); }
  void Flush() override {}
};

void CaptureEverything() {
  auto pipeline = std::make_shared<Pipeline>();
  pipeline->Add(std::make_unique<CaptureSink>());
  GetLogPipelineHolder().Replace(pipeline);
  // This level name stands for 1, the lowest level that still logs.
  testing::SetParameter(L"Ядро.Логирование.Уровень", L"минимальный");
}

TEST(LogFrontEndTest, DisabledLevelMakesNoRecordAndSettersDoNothing) {
  ASSERT_EQ(testing::RunInChild([] {
              CaptureEverything();
              LogRecordPtr record;
              // Level 3 is above the configured 1, so no record is made and the pointer stays
              // empty.
              Log(record, 3, L"%1%", std::wstring(L"x"));
              CHILD_CHECK(!record);
              // The setters, the getter and WriteRecord all have to accept an empty pointer, so
              // callers need no check of their own after a disabled call.
              SetRecordType(record, kError);
              SetRecordExtra(record, 7);
              SetRecordSecondText(record, L"y");
              CHILD_CHECK(GetRecordType(record) == 0);
              WriteRecord(std::move(record));
              Log(2, L"not logged");
              CHILD_CHECK(Captured().empty());
            }),
            0);
}

TEST(LogFrontEndTest, ShapesOfTheCalls) {
  ASSERT_EQ(
      testing::RunInChild([] {
        CaptureEverything();
        // An empty text is still a message: it gives a record with type, level and time stamp.
        Log(1, std::wstring());
        // A text without arguments is not treated as a format, so the doubled percent sign arrives
        // doubled.
        Log(1, BasicStringLiteral<wchar_t>(L"literal 100%%"));
        const std::wstring abc = L"abc";
        LogError(L"[NeedReplacePlaceholders] Не удалось загрузить конфиги локализации: %1%", abc);
        // Placeholders go by number and not by position: %2% takes the second argument, which
        // gives "def and abc".
        LogError(L"%2% and %1%", abc, std::wstring(L"def"));
        LogRecordPtr record;
        const wchar_t* c_text = L"from a C string";
        Log(record, 1, c_text);
        WriteRecord(std::move(record));
        // The pointer was moved from by WriteRecord and is filled again here, so one variable
        // serves several records.
        Log(record, 1, L"%1%=%2%", StringView(L"key"), abc);
        WriteRecord(std::move(record));
        const auto& seen = Captured();
        // Four direct calls and two records written by hand, in the order of the calls.
        CHILD_CHECK(seen.size() == 6);
        CHILD_CHECK(seen[0].text.empty() && seen[0].type == kInfo && seen[0].level == 1);
        CHILD_CHECK(seen[0].stamped);
        CHILD_CHECK(seen[1].text == L"literal 100%%");
        CHILD_CHECK(seen[2].text ==
                    L"[NeedReplacePlaceholders] Не удалось загрузить конфиги локализации: abc");
        // LogError logs at level 1, so errors pass even at the lowest level that logs.
        CHILD_CHECK(seen[2].type == kError && seen[2].level == 1);
        CHILD_CHECK(seen[3].text == L"def and abc");
        CHILD_CHECK(seen[4].text == L"from a C string");
        CHILD_CHECK(seen[5].text == L"key=abc");
      }),
      0);
}

TEST(LogFrontEndTest, BadFormatDropsTheMessageSilently) {
  ASSERT_EQ(testing::RunInChild([] {
              CaptureEverything();
              const std::wstring a = L"a", b = L"b";
              // Three placeholders and two arguments. The message is dropped, and no exception may
              // reach the caller.
              Log(1, L"%1% %2% %3%", a, b);
              LogRecordPtr record;
              // A lone percent sign at the end is malformed too, and the pointer stays empty as
              // after a disabled level.
              Log(record, 1, L"%1% %", a);
              CHILD_CHECK(!record);
              CHILD_CHECK(Captured().empty());
            }),
            0);
}

TEST(LogFrontEndTest, RecordReturningCallReplacesTheHeldRecord) {
  ASSERT_EQ(
      testing::RunInChild([] {
        CaptureEverything();
        LogRecordPtr record;
        Log(record, 1, L"first");
        Record* first = record.get();
        CHILD_CHECK(first != nullptr);
        Log(record, 1, L"second");
        CHILD_CHECK(record && std::wstring(record->text.data(), record->text.size()) == L"second");
        // The level check comes first: a disabled call leaves the pointer empty.
        Log(record, 4, L"third");
        CHILD_CHECK(!record);
      }),
      0);
}

TEST(LogFrontEndTest, DurationIsMeasuredFromAStartStampWithoutOffsetChanges) {
  LogRecordPtr record(new Record);
  TimeStamp start;
  start.wall = DateTime(1'000'000'000);
  start.monotonic = (5LL << 32) | 100;
  start.zone_offset = 0;
  TimeStamp end;
  // The wall clock moves by 3,602,500,000 microseconds. The offset accounts for 60 minutes, or
  // 3,600,000,000 of them, which leaves 2,500,000 and so a period of 2500 ms.
  end.wall = DateTime(1'000'000'000 + 3'600'000'000LL + 2'500'000);
  end.monotonic = (7LL << 32) | 300;
  end.zone_offset = 60;  // the local offset moved by an hour meanwhile
  // The end time has to be in the record first, because SetRecordFields gets just the start and
  // measures up to the time the record holds.
  SetRecordTime(record, end);
  SetRecordFields(record, start);
  ASSERT_TRUE(record->duration);
  EXPECT_EQ(record->duration->period_ms, 2500);
  // Seconds sit in the upper half and nanoseconds in the lower: 7 - 5 = 2 and 300 - 100 = 200.
  EXPECT_EQ(record->duration->monotonic_difference, (2LL << 32) | 200);
}

// What DateTime makes of a reading of the system clock, and the packed form of a monotonic one.
DateTime AsDateTime(const timespec& time) {
  // The cast is needed because the tick of the system clock depends on the library and may be
  // coarser than a nanosecond.
  const std::chrono::system_clock::time_point point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
  return DateTime::FromTimePoint(point, DateTime::LocalOffsetMinutes());
}

std::int64_t Packed(const timespec& time) {
  // Seconds are cut to 31 bits, so the result is never negative. Nanoseconds stay below 2^32 and
  // fill the lower half alone, so packed values compare in the order of time.
  return ((static_cast<std::int64_t>(time.tv_sec) & 0x7FFFFFFF) << 32) | time.tv_nsec;
}

TEST(LogFrontEndTest, TimeStampsLieBetweenReadingsOfBothClocksTakenAroundThem) {
  // Enough stamps to pass many updates of the kernel's time data (a fraction of a second's worth),
  // the moments at which a monotonic time worked out from the system clock would go wrong first.
  constexpr int kStamps = 400000;
  int stamps = 0;
  int out_of_bounds = 0;
  while (stamps < kStamps) {
    timespec system_before{};
    timespec monotonic_before{};
    timespec monotonic_after{};
    timespec system_after{};
    // Each clock is read before and after the stamp, so the stamp must lie between its two
    // readings whatever delay falls in between.
    clock_gettime(CLOCK_REALTIME, &system_before);
    clock_gettime(CLOCK_MONOTONIC, &monotonic_before);
    const TimeStamp stamp = CurrentTimeStamp();
    clock_gettime(CLOCK_MONOTONIC, &monotonic_after);
    clock_gettime(CLOCK_REALTIME, &system_after);
    ++stamps;
    // The bounds are inclusive, since two readings can fall into the same tick of DateTime.
    const bool inside = AsDateTime(system_before).Ticks() <= stamp.wall.Ticks() &&
                        stamp.wall.Ticks() <= AsDateTime(system_after).Ticks() &&
                        Packed(monotonic_before) <= stamp.monotonic &&
                        stamp.monotonic <= Packed(monotonic_after) &&
                        stamp.zone_offset == DateTime::LocalOffsetMinutes();
    // Each failure is counted, but just the first three are described, which keeps a broken clock
    // from printing hundreds of thousands of messages.
    if (!inside && ++out_of_bounds <= 3) {
      ADD_FAILURE() << "stamp " << stamp.wall.Ticks() << " / " << stamp.monotonic << " outside ["
                    << AsDateTime(system_before).Ticks() << ", " << AsDateTime(system_after).Ticks()
                    << "] / [" << Packed(monotonic_before) << ", " << Packed(monotonic_after)
                    << "]";
    }
  }
  EXPECT_EQ(out_of_bounds, 0) << "of " << stamps;
}

TEST(LogFrontEndTest, SequenceNumbersCountUpFromZero) {
  ASSERT_EQ(testing::RunInChild([] {
              // The count starts at 0 only if nothing in the process has taken a number before, so
              // this must be the first call in the child.
              CHILD_CHECK(NextSequenceNumber() == 0);
              CHILD_CHECK(NextSequenceNumber() == 1);
            }),
            0);
}

class CountingStorage final : public stats::StatisticStorageTemplate {
 public:
  // The record is copied because the caller keeps the original, which may be a local variable as
  // in the test below.
  void Store(const stats::StatisticRecord* record) override { stored.push_back(*record); }
  std::vector<stats::StatisticRecord> stored;
};

TEST(LogFrontEndTest, WarningsAndErrorsAreReportedToTheStatisticStorage) {
  ASSERT_EQ(testing::RunInChild([] {
              CaptureEverything();
              stats::StatisticRecord ignored;
              stats::InitRecord(ignored, 5, DateTime(1), 0);
              stats::StoreStatistic(&ignored);  // the default storage: no effect
              // From here on, while item lives, StoreStatistic and the log calls reach this
              // storage. The record stored above went to the default one and is not among the
              // three.
              Factory::TemplateItem<stats::StatisticStorageTemplate, CountingStorage> item;
              // Set before the log calls, because the task number is taken from the context of the
              // calling thread.
              CurrentOrNewThreadContext()->task_number = 77;
              Log(1, L"info is not reported");
              LogRecordPtr record;
              Log(record, 1, L"warning");
              // The type is set after the record is made and before it is written; it counts as a
              // warning only because WriteRecord looks at it then.
              SetRecordType(record, kWarning);
              WriteRecord(std::move(record));
              LogError(L"plain error");
              Log(record, 1, L"flagged error");
              SetRecordType(record, kError);
              record->status = 0x00010100;  // both status flags
              WriteRecord(std::move(record));
              const auto& stored = item.Object().stored;
              CHILD_CHECK(stored.size() == 3);
              CHILD_CHECK(stored[0].kind == 18 && stored[0].status == 1);
              CHILD_CHECK(stored[1].status == 2);
              // A warning gives status 1 and a plain error 2; the two flags in the record's status
              // turn that into 5.
              CHILD_CHECK(stored[2].status == 5);
              CHILD_CHECK(stored[0].task_number == 77 && stored[0].amount == 0);
              CHILD_CHECK(stored[0].wall_time != 0);
            }),
            0);
  // A fresh thread has not set a task number, so InitRecord must fill in 0. The 77 above was set
  // in the child and does not reach this process.
  std::thread([] {
    stats::StatisticRecord record;
    stats::InitRecord(record, 3, DateTime(42), 9);
    EXPECT_EQ(record.task_number, 0);
    EXPECT_EQ(record.wall_time, 42);
    EXPECT_EQ(record.amount, 9);
  }).join();
}

}  // namespace
}  // namespace quor::log
