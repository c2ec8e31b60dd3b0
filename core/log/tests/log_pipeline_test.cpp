// The log pipeline: the standard-output redirect, fan-out and sink failures, re-entry, the
// lower layers' error seam, rebuilding while writing, and silence after exit.
#include "core/log/log_pipeline.h"

#include <gtest/gtest.h>
#include <time.h>

#include <thread>

#include "core/log/log.h"
#include "core/log/log_file.h"
#include "core/log/tests/log_test_support.h"
#include "core/text/error_log.h"

namespace quor::log {
namespace {

namespace fs = std::filesystem;
using testing::ListFiles;
using testing::ReadLines;
using testing::RunInChild;
using testing::UtcDate;

void WriteTyped(RecordType type, const wchar_t* text) {
  LogRecordPtr record;
  Log(record, 1, text);
  SetRecordType(record, type);
  WriteRecord(std::move(record));
}

void RedirectStdoutTo(const std::string& path) {
  CHILD_CHECK(std::freopen(path.c_str(), "w", stdout) != nullptr);
}

TEST(LogPipelineTest, RedirectTargetStdoutInAnyCaseSendsLinesToStandardOutput) {
  const std::string dir = testing::MakeTempDirectory();
  const std::string out = dir + "/stdout.txt";
  ASSERT_EQ(RunInChild([&] {
              ::setenv("QUOR_LOG_REDIRECT_TARGET", "StdOut", 1);
              RedirectStdoutTo(out);
              testing::UseDataDirectory(dir);
              WriteTyped(kInfo, L"info Привет");
              WriteTyped(kWarning, L"warning");
              WriteTyped(kError, L"error");
              WriteTyped(kConsole, L"console");
            }),
            0);
  const auto lines = ReadLines(out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(testing::MessageOf(lines[0]), "info Привет");
  EXPECT_EQ(testing::TypeOf(lines[1]), "WARNING");
  EXPECT_EQ(testing::TypeOf(lines[2]), "ERROR");
  EXPECT_FALSE(fs::exists(dir + "/logs"));
  fs::remove_all(dir);
}

TEST(LogPipelineTest, OtherRedirectValuesKeepTheFiles) {
  const std::string dir = testing::MakeTempDirectory();
  const std::string out = dir + "/stdout.txt";
  ASSERT_EQ(RunInChild([&] {
              ::setenv("QUOR_LOG_REDIRECT_TARGET", "stderr", 1);
              RedirectStdoutTo(out);
              testing::UseDataDirectory(dir);
              WriteTyped(kError, L"error");
            }),
            0);
  EXPECT_EQ(testing::ReadFile(out), "");
  EXPECT_EQ(ListFiles(dir + "/logs").size(), 2u);
  fs::remove_all(dir);
}

// Records what it is given; optionally throws or logs from inside its write.
class ProbeSink final : public FilteredSink {
 public:
  enum Behaviour { kRecord, kThrow, kLogInside };
  explicit ProbeSink(Behaviour behaviour, std::vector<std::wstring>* seen)
      : behaviour_(behaviour), seen_(seen) {}
  void Write(const LogRecordPtr& record) override {
    if (behaviour_ == kThrow) throw std::runtime_error("sink failure");
    if (behaviour_ == kLogInside) {
      Log(1, L"logged from inside a sink");
      quor::LogError(L"an error from inside a sink");
    }
    seen_->emplace_back(record->text.data(), record->text.size());
  }
  void Write(LogRecordPtr& record) override { Write(static_cast<const LogRecordPtr&>(record)); }
  void Flush() override {
    if (behaviour_ == kThrow) throw std::runtime_error("flush failure");
  }

 private:
  Behaviour behaviour_;
  std::vector<std::wstring>* seen_;
};

TEST(LogPipelineTest, ThrowingSinkDoesNotStopTheOthersAndLoggingSinkDoesNotRecurse) {
  ASSERT_EQ(RunInChild([] {
              static std::vector<std::wstring> first, second, third;
              auto pipeline = std::make_shared<Pipeline>();
              pipeline->Add(std::make_unique<ProbeSink>(ProbeSink::kLogInside, &first));
              pipeline->Add(std::make_unique<ProbeSink>(ProbeSink::kThrow, &second));
              pipeline->Add(std::make_unique<ProbeSink>(ProbeSink::kRecord, &third));
              GetLogPipelineHolder().Replace(pipeline);
              Log(1, L"one");
              Log(1, L"two");
              FlushLogPipeline();
              CHILD_CHECK((first == std::vector<std::wstring>{L"one", L"two"}));
              CHILD_CHECK((third == std::vector<std::wstring>{L"one", L"two"}));
            }),
            0);
}

TEST(LogPipelineTest, SinkMaskSelectsRecordTypesModulo32) {
  std::vector<std::wstring> seen;
  ProbeSink sink(ProbeSink::kRecord, &seen);
  sink.SetMask(1u << kWarning);
  Record record;
  record.type = kWarning;
  EXPECT_TRUE(sink.Accepts(&record));
  record.type = kWarning + 32;
  EXPECT_TRUE(sink.Accepts(&record));
  record.type = kError;
  EXPECT_FALSE(sink.Accepts(&record));
  EXPECT_FALSE(sink.Accepts(nullptr));  // counts as INFO
  sink.SetMask(1u);
  EXPECT_TRUE(sink.Accepts(nullptr));
}

TEST(LogPipelineTest, StdStreamSinkRefusesUnknownStreams) {
  EXPECT_THROW(StdStreamSink(2), Exception);
  EXPECT_NO_THROW(StdStreamSink(1));
}

TEST(LogPipelineTest, LowerLayersErrorSeamReachesTheFiles) {
  const std::string dir = testing::MakeTempDirectory();
  ASSERT_EQ(RunInChild([&] {
              testing::UseDataDirectory(dir);
              quor::LogError(L"from the text layer");
              quor::LogWarning(L"a warning from below");
            }),
            0);
  const auto errors =
      ReadLines(dir + "/logs/" + UtcDate(false) + "/" + UtcDate(true) + "_errors.log");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(testing::MessageOf(errors[0]), "from the text layer");
  const auto events =
      ReadLines(dir + "/logs/" + UtcDate(false) + "/" + UtcDate(true) + "_events.log");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(testing::TypeOf(events[1]), "WARNING");
  fs::remove_all(dir);
}

TEST(LogPipelineTest, NothingIsWrittenAfterExit) {
  const std::string dir = testing::MakeTempDirectory();
  ASSERT_EQ(RunInChild([&] {
              // Registered before the pipeline exists, so it runs after the pipeline's own
              // exit handler.
              AtQuickExit([] {
                Log(1, L"after exit");
                LogRecordPtr record(new Record);
                record->text.assign(L"made by hand after exit");
                WriteRecord(std::move(record));
                FlushLogPipeline();
              });
              testing::UseDataDirectory(dir);
              Log(1, L"before exit");
            }),
            0);
  const auto events =
      ReadLines(dir + "/logs/" + UtcDate(false) + "/" + UtcDate(true) + "_events.log");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(testing::MessageOf(events[0]), "before exit");
  fs::remove_all(dir);
}

TEST(LogPipelineTest, LinesHeldBackAreWrittenWithoutAnExit) {
  const std::string dir = testing::MakeTempDirectory();
  const std::string events = dir + "/logs/" + UtcDate(false) + "/" + UtcDate(true) + "_events.log";
  ASSERT_EQ(RunInChild([&] {
              testing::UseDataDirectory(dir);
              Log(1, L"opens the file");
              Log(1, L"an idle line");
              // No further log call and no exit routine: the flusher must write it.
              for (int i = 0; i < 500 && ReadLines(events).size() < 2; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
              std::_Exit(0);
            }),
            0);
  const auto lines = ReadLines(events);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(testing::MessageOf(lines[1]), "an idle line");
  fs::remove_all(dir);
}

TEST(LogPipelineTest, RebuildingMovesLaterRecordsAndKeepsEarlierOnes) {
  const std::string first = testing::MakeTempDirectory();
  const std::string second = testing::MakeTempDirectory();
  ASSERT_EQ(RunInChild([&] {
              testing::UseDataDirectory(first);
              std::atomic<bool> stop{false};
              std::thread writer([&] {
                for (int i = 0; !stop; ++i) Log(1, L"busy %1%", i);
              });
              Log(1, L"in the first");
              testing::UseDataDirectory(second);
              Log(1, L"in the second");
              stop = true;
              writer.join();
            }),
            0);
  const auto mine = [](const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& line :
         ReadLines(dir + "/logs/" + UtcDate(false) + "/" + UtcDate(true) + "_events.log")) {
      const std::string message = testing::MessageOf(line);
      if (message.rfind("busy", 0) != 0) found.push_back(message);
    }
    return found;
  };
  EXPECT_EQ(mine(first), std::vector<std::string>{"in the first"});
  EXPECT_EQ(mine(second), std::vector<std::string>{"in the second"});
  fs::remove_all(first);
  fs::remove_all(second);
}

std::int64_t LoggingClock() {
  // Stands for anything that logs while a series writes out (the configuration store, the file
  // system): it runs with the series' mutex held.
  Log(1, L"from inside the write-out");
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1'000'000LL + now.tv_nsec / 1000;
}

TEST(LogPipelineTest, LoggingWhileASeriesWritesOutDoesNotDeadlock) {
  const std::string dir = testing::MakeTempDirectory();
  ASSERT_EQ(RunInChild([&] {
              ::alarm(20);  // a deadlock ends the child instead of the test run
              testing::UseDataDirectory(dir);
              Log(1, L"first");
              detail::SetLogFileClock(&LoggingClock);
              Log(1, L"pending");
              FlushLogPipeline();
              Log(1, L"written");
            }),
            0);
  std::vector<std::string> messages;
  for (const auto& line :
       ReadLines(dir + "/logs/" + UtcDate(false) + "/" + UtcDate(true) + "_events.log")) {
    messages.push_back(testing::MessageOf(line));
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"first", "pending", "written"}));
  fs::remove_all(dir);
}

TEST(LogPipelineTest, ForkedChildDoesNotRepeatItsParentsPendingLines) {
  const std::string dir = testing::MakeTempDirectory();
  ASSERT_EQ(RunInChild([&] {
              testing::UseDataDirectory(dir);
              Log(1, L"before the fork");
              // The first line opens the file at once; this one waits in the series' buffer.
              Log(1, L"still pending at the fork");
              CHILD_CHECK(RunInChild([] { Log(1, L"from the grandchild"); }) == 0);
              Log(1, L"after the fork");
            }),
            0);
  std::vector<std::string> messages;
  for (const auto& line :
       ReadLines(dir + "/logs/" + UtcDate(false) + "/" + UtcDate(true) + "_events.log")) {
    messages.push_back(testing::MessageOf(line));
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"before the fork", "still pending at the fork",
                                                "from the grandchild", "after the fork"}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quor::log
