// The log pipeline: the standard-output redirect, fan-out and sink failures, re-entry, the
// lower layers' error seam, rebuilding while writing, and silence after exit.
#include "core/log/log_pipeline.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "core/log/log.h"
#include "core/log/log_file.h"
#include "core/log/tests/log_test_support.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/tests/support/eventually.h"

namespace quor::log {
namespace {

namespace fs = std::filesystem;
using testing::ListFiles;
using testing::ReadLines;
using testing::RunInChild;
using testing::UtcDate;

// Builds the record and writes it in two steps, since the type has to be set in between: Log with
// a record argument fills that record, SetRecordType changes it, and WriteRecord then takes it
// over, so it must not be used afterwards.
void WriteTyped(RecordType type, const wchar_t* text) {
  LogRecordPtr record;
  Log(record, 1, text);
  SetRecordType(record, type);
  WriteRecord(std::move(record));
}

// Reopens stdout in place and empties the file, for the rest of the process. It is called only
// inside RunInChild, so the test runner's own output is not touched.
void RedirectStdoutTo(const std::string& path) {
  CHILD_CHECK(std::freopen(path.c_str(), "w", stdout) != nullptr);
}

// The value is spelled StdOut here to show that case does not matter. The lines must go to
// standard output instead of the log files, so the logs directory must not even be created.
TEST(LogPipelineTest, RedirectTargetStdoutInAnyCaseSendsLinesToStandardOutput) {
  const std::string dir = testing::MakeTempDirectory();
  const std::string out = dir + "/stdout.txt";
  ASSERT_EQ(RunInChild([&] {
              ::setenv("QUOR_LOG_REDIRECT_TARGET", "StdOut", 1);
              RedirectStdoutTo(out);
              // By now the variable is set and stdout points to the file, so the first record
              // already meets both.
              testing::UseDataDirectory(dir);
              WriteTyped(kInfo, L"info Привет");
              WriteTyped(kWarning, L"warning");
              WriteTyped(kError, L"error");
              WriteTyped(kConsole, L"console");
            }),
            0);
  const auto lines = ReadLines(out);
  // Four records go in and three lines come out: the kConsole one leaves no line on this path, and
  // the others keep their order.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(testing::MessageOf(lines[0]), "info Привет");
  EXPECT_EQ(testing::TypeOf(lines[1]), "WARNING");
  EXPECT_EQ(testing::TypeOf(lines[2]), "ERROR");
  EXPECT_FALSE(fs::exists(dir + "/logs"));
  fs::remove_all(dir);
}

// A value other than stdout, here stderr, leaves the files in use. The single error must show up
// there and not on standard output.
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
  // The reopening in the child created this file, so an empty result means that nothing was
  // printed to it.
  EXPECT_EQ(testing::ReadFile(out), "");
  EXPECT_EQ(ListFiles(dir + "/logs").size(), 2u);
  fs::remove_all(dir);
}

// Records what it is given; optionally throws or logs from inside its write.
class ProbeSink final : public FilteredSink {
 public:
  // kRecord only keeps the text. kThrow fails in both Write and Flush and keeps nothing.
  // kLogInside logs first and then keeps the text.
  enum Behaviour { kRecord, kThrow, kLogInside };
  explicit ProbeSink(Behaviour behaviour, std::vector<std::wstring>* seen)
      : behaviour_(behaviour), seen_(seen) {}
  void Write(const LogRecordPtr& record) override {
    if (behaviour_ == kThrow) throw std::runtime_error("sink failure");
    // Both ways back into the log are tried, the direct call and the lower layers' seam. Were
    // either let through, this sink would be entered again from its own write and the extra texts
    // would land in the lists that the test compares.
    if (behaviour_ == kLogInside) {
      Log(1, L"logged from inside a sink");
      quor::LogError(L"an error from inside a sink");
    }
    seen_->emplace_back(record->text.data(), record->text.size());
  }
  // The cast picks the const overload. Without it the call would resolve to this same function and
  // never end.
  void Write(LogRecordPtr& record) override { Write(static_cast<const LogRecordPtr&>(record)); }
  void Flush() override {
    if (behaviour_ == kThrow) throw std::runtime_error("flush failure");
  }

 private:
  Behaviour behaviour_;
  // Not owned: the list must live as long as the sink can still be written to.
  std::vector<std::wstring>* seen_;
};

TEST(LogPipelineTest, ThrowingSinkDoesNotStopTheOthersAndLoggingSinkDoesNotRecurse) {
  ASSERT_EQ(RunInChild([] {
              // Static, because the holder may keep the pipeline, and with it the sinks' pointers
              // to these lists, after the lambda has returned.
              static std::vector<std::wstring> first, second, third;
              auto pipeline = std::make_shared<Pipeline>();
              pipeline->Add(std::make_unique<ProbeSink>(ProbeSink::kLogInside, &first));
              // The throwing sink stands between the other two, so in whichever direction the
              // pipeline walks its sinks, one of them comes after the failure.
              pipeline->Add(std::make_unique<ProbeSink>(ProbeSink::kThrow, &second));
              pipeline->Add(std::make_unique<ProbeSink>(ProbeSink::kRecord, &third));
              GetLogPipelineHolder().Replace(pipeline);
              Log(1, L"one");
              Log(1, L"two");
              // The throwing sink fails here too, so the exception from its Flush must not leave
              // this call.
              FlushLogPipeline();
              // The comparison is exact: a text logged from inside the sink would make the list
              // longer and fail the check, just as a lost record would.
              CHILD_CHECK((first == std::vector<std::wstring>{L"one", L"two"}));
              CHILD_CHECK((third == std::vector<std::wstring>{L"one", L"two"}));
            }),
            0);
}

// A record passes when the mask bit numbered by its type modulo 32 is set. With only the kWarning
// bit set, kWarning and kWarning + 32 share that bit and pass, while kError does not.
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
  // Bit 0 is the bit of kInfo, the type a missing record counts as, so the null that was refused
  // under the warning mask is accepted now.
  sink.SetMask(1u);
  EXPECT_TRUE(sink.Accepts(nullptr));
}

// The stream number is checked in the constructor, so a sink with an unknown stream never comes
// into being: 2 throws, 1 does not.
TEST(LogPipelineTest, StdStreamSinkRefusesUnknownStreams) {
  EXPECT_THROW(StdStreamSink(2), Exception);
  EXPECT_NO_THROW(StdStreamSink(1));
}

// The two calls use the text layer's functions, not this layer's Log, and must still end in the
// files. An error belongs in both the errors and the events file, a warning in the events file
// alone.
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
  // The events file holds both lines in the order of the calls, so the warning is the second.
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
                // Exit handlers run in reverse order of registration. Each way in is tried once
                // the pipeline has shut down: Log, a record made by hand that reaches WriteRecord
                // without passing through Log, and a flush. None may add a line or bring the child
                // down.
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
  // One line proves both halves: what was logged before the exit was written out, and what came
  // after it was dropped.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(testing::MessageOf(events[0]), "before exit");
  fs::remove_all(dir);
}

TEST(LogPipelineTest, LinesHeldBackAreWrittenWithoutAnExit) {
  const std::string dir = testing::MakeTempDirectory();
  const std::string events = dir + "/logs/" + UtcDate(false) + "/" + UtcDate(true) + "_events.log";
  ASSERT_EQ(RunInChild([&] {
              testing::UseDataDirectory(dir);
              // The first line opens the file and is written at once. Only a later line is held
              // back, so the second one is what this test is about.
              Log(1, L"opens the file");
              Log(1, L"an idle line");
              // No further log call and no exit routine: the flusher must write it.
              testing_support::Eventually([&] { return ReadLines(events).size() >= 2; });
              // _Exit runs no exit handlers and no static destructors, so a line found in the file
              // cannot have been written by them. If the wait gives up, the child still ends with
              // 0 and the line count below fails instead.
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
              // This thread keeps records in flight while the main thread switches directories, so
              // the rebuild happens under load and not on an idle pipeline.
              std::thread writer([&] {
                for (int i = 0; !stop; ++i) Log(1, L"busy %1%", i);
              });
              Log(1, L"in the first");
              // The second call rebuilds the pipeline on another directory. The record before it
              // must stay in the first directory and the one after it must go to the second.
              testing::UseDataDirectory(second);
              Log(1, L"in the second");
              // The thread reads stop by reference, so it has to be stopped and joined before the
              // lambda's locals go away.
              stop = true;
              writer.join();
            }),
            0);
  const auto mine = [](const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& line :
         ReadLines(dir + "/logs/" + UtcDate(false) + "/" + UtcDate(true) + "_events.log")) {
      const std::string message = testing::MessageOf(line);
      // rfind with position 0 looks only at the start of the message: "busy 12" gives 0 and is
      // left out, "in the first" gives npos and is kept. How the busy lines divide between the two
      // directories depends on timing, so they cannot be compared.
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
  // Microseconds since the epoch: 2 s and 5000 ns give 2,000,005. The LL suffix keeps the product
  // in 64 bits.
  return now.tv_sec * 1'000'000LL + now.tv_nsec / 1000;
}

// The logging clock makes the series call Log while it holds its own mutex. A nested record that
// tried to take that mutex again would hang the thread, so it must be turned away instead.
TEST(LogPipelineTest, LoggingWhileASeriesWritesOutDoesNotDeadlock) {
  const std::string dir = testing::MakeTempDirectory();
  ASSERT_EQ(RunInChild([&] {
              ::alarm(20);  // a deadlock ends the child instead of the test run
              testing::UseDataDirectory(dir);
              Log(1, L"first");
              // Installed after the first line, so the file is opened under the ordinary clock and
              // the nested calls begin with the lines that follow.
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
  // The clock's own text is absent from the expected list: records logged from inside the
  // write-out are dropped, and the ordinary ones around them all arrive.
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
              // The grandchild starts with a copy of the parent's memory, buffer included. If it
              // wrote that copy as well as its own line, the pending line would appear twice in
              // the file.
              CHILD_CHECK(RunInChild([] { Log(1, L"from the grandchild"); }) == 0);
              Log(1, L"after the fork");
            }),
            0);
  std::vector<std::string> messages;
  for (const auto& line :
       ReadLines(dir + "/logs/" + UtcDate(false) + "/" + UtcDate(true) + "_events.log")) {
    messages.push_back(testing::MessageOf(line));
  }
  // The pending line stands once, and ahead of the grandchild's, so it had reached the file before
  // the grandchild's line did.
  EXPECT_EQ(messages, (std::vector<std::string>{"before the fork", "still pending at the fork",
                                                "from the grandchild", "after the fork"}));
  fs::remove_all(dir);
}

// Holds every write in its Write until released, so that a write can be caught on its way.
class GateSink final : public FilteredSink {
 public:
  // Both pointers are borrowed. entered rises before the wait begins, so a test that sees the
  // count knows that so many threads are inside Write and will stay there until open is set.
  GateSink(std::atomic<int>* entered, std::atomic<bool>* open) : entered_(entered), open_(open) {}
  void Write(const LogRecordPtr&) override {
    entered_->fetch_add(1);
    while (!open_->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Write(LogRecordPtr& record) override { Write(static_cast<const LogRecordPtr&>(record)); }
  void Flush() override {}

 private:
  std::atomic<int>* entered_;
  std::atomic<bool>* open_;
};

TEST(LogPipelineTest, AReplacedPipelineLivesUntilTheWritesThroughItEnd) {
  ASSERT_EQ(RunInChild([] {
              // Threads that wrote and ended leave nothing behind that a replacement looks at.
              for (int i = 0; i < 8; ++i) std::thread([] { Log(1, L"short-lived"); }).join();
              static std::atomic<int> entered{0};
              static std::atomic<bool> open{false};
              auto gated = std::make_shared<Pipeline>();
              gated->Add(std::make_unique<GateSink>(&entered, &open));
              // A weak pointer observes the pipeline without keeping it alive. The strong one is
              // moved into the holder next, so after the replacement only the writes under way can
              // still own it.
              const std::weak_ptr<Pipeline> watch = gated;
              GetLogPipelineHolder().Replace(std::move(gated));
              std::vector<std::thread> writers;
              for (int i = 0; i < 3; ++i) writers.emplace_back([] { Log(1, L"held"); });
              while (entered.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
              static std::vector<std::wstring> seen;
              auto next = std::make_shared<Pipeline>();
              next->Add(std::make_unique<ProbeSink>(ProbeSink::kRecord, &seen));
              // This must return while three writes are still blocked. Open is set only further
              // down, so a Replace that waited for them would hang the child.
              GetLogPipelineHolder().Replace(next);
              CHILD_CHECK(!watch.expired());  // three writes still go through it
              Log(1, L"after the replacement");
              // The new record went through the new pipeline alone. Had it gone to the old one,
              // this thread would be stuck at the gate.
              CHILD_CHECK((seen == std::vector<std::wstring>{L"after the replacement"}));
              CHILD_CHECK(!watch.expired());
              open = true;
              for (auto& writer : writers) writer.join();
              CHILD_CHECK(watch.expired());  // released when the last of them ended
            }),
            0);
}

// Counts what it is given.
class CountingSink final : public FilteredSink {
 public:
  explicit CountingSink(std::atomic<int>* count) : count_(count) {}
  void Write(const LogRecordPtr&) override { count_->fetch_add(1); }
  void Write(LogRecordPtr& record) override { Write(static_cast<const LogRecordPtr&>(record)); }
  void Flush() override {}

 private:
  std::atomic<int>* count_;
};

// Writers and a replacer run against each other. A record may go through the old pipeline or the
// new one, but never through both or neither.
TEST(LogPipelineTest, EveryRecordReachesExactlyOnePipelineWhileTheyAreReplaced) {
  ASSERT_EQ(RunInChild([] {
              constexpr int kThreads = 4;
              constexpr int kRecords = 5000;
              static std::atomic<int> count{0};
              // Each pipeline gets a sink of its own, yet they all add to the one counter, so the
              // total does not depend on which pipeline took a record.
              const auto counting = [] {
                auto pipeline = std::make_shared<Pipeline>();
                pipeline->Add(std::make_unique<CountingSink>(&count));
                return pipeline;
              };
              GetLogPipelineHolder().Replace(counting());
              std::atomic<bool> done{false};
              std::vector<std::thread> writers;
              for (int t = 0; t < kThreads; ++t) {
                writers.emplace_back([] {
                  for (int i = 0; i < kRecords; ++i) Log(1, L"record %1%", i);
                });
              }
              std::thread replacer([&] {
                while (!done.load()) GetLogPipelineHolder().Replace(counting());
              });
              // The writers are joined before done is set, so replacements go on until the last
              // record has been written.
              for (auto& writer : writers) writer.join();
              done = true;
              replacer.join();
              // 4 threads times 5000 records make 20,000. A lower count means a lost record, a
              // higher one a record delivered twice.
              CHILD_CHECK(count.load() == kThreads * kRecords);
            }),
            0);
}

// Replaces the pipeline it belongs to from inside its own write, then goes on using itself.
class ReplacingSink final : public FilteredSink {
 public:
  // Takes a pointer to the weak pointer because the sink is made before its pipeline has been
  // stored there; it is read only once a write comes in.
  explicit ReplacingSink(std::weak_ptr<Pipeline>* own) : own_(own) {}
  void Write(const LogRecordPtr& record) override {
    // Runs on the very thread whose write is under way, so a Replace that waited for running
    // writes would wait for itself.
    GetLogPipelineHolder().Replace(std::make_shared<Pipeline>());
    CHILD_CHECK(!own_->expired());  // its own pipeline waits for this write
    // Writes to a member after the replacement on purpose: if the sink had been destroyed with its
    // pipeline, this would touch freed memory.
    text_.assign(record->text.data(), record->text.size());
  }
  void Write(LogRecordPtr& record) override { Write(static_cast<const LogRecordPtr&>(record)); }
  void Flush() override {}

 private:
  std::weak_ptr<Pipeline>* own_;
  std::wstring text_;
};

TEST(LogPipelineTest, ReplacingThePipelineFromInsideAWriteKeepsItUntilTheWriteEnds) {
  ASSERT_EQ(RunInChild([] {
              static std::weak_ptr<Pipeline> own;
              auto pipeline = std::make_shared<Pipeline>();
              pipeline->Add(std::make_unique<ReplacingSink>(&own));
              // Must come before the move below, which leaves pipeline null. An empty weak pointer
              // counts as expired and would fail the check inside the sink's write.
              own = pipeline;
              GetLogPipelineHolder().Replace(std::move(pipeline));
              Log(1, L"replaces its own pipeline");
              // The write ended when Log returned, and nothing else owns the old pipeline, so it
              // must be gone by now.
              CHILD_CHECK(own.expired());
            }),
            0);
}

// Only the forking thread goes on in a forked child. A write that another thread had under way can
// never end there, so it must not keep the old pipeline alive in the child, while in the parent it
// still must.
TEST(LogPipelineTest, AForkedChildReleasesPipelinesOnlyItsParentsThreadsWroteThrough) {
  ASSERT_EQ(RunInChild([] {
              static std::atomic<int> entered{0};
              static std::atomic<bool> open{false};
              auto gated = std::make_shared<Pipeline>();
              gated->Add(std::make_unique<GateSink>(&entered, &open));
              // Static, like the gate's two flags, so that the grandchild's lambda can use it
              // without a capture.
              static std::weak_ptr<Pipeline> watch;
              watch = gated;
              GetLogPipelineHolder().Replace(std::move(gated));
              std::thread writer([] { Log(1, L"held at the fork"); });
              while (entered.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
              // The writing thread does not exist in the child: nothing keeps the pipeline there.
              CHILD_CHECK(RunInChild([] {
                            // The grandchild replaces its own copy of the holder's pipeline. The
                            // parent's holder is untouched and makes its own replacement further
                            // down.
                            GetLogPipelineHolder().Replace(std::make_shared<Pipeline>());
                            CHILD_CHECK(watch.expired());
                          }) == 0);
              GetLogPipelineHolder().Replace(std::make_shared<Pipeline>());
              // The same replacement in the parent gives the opposite result, because here the
              // writer is alive and still waiting at the gate.
              CHILD_CHECK(!watch.expired());
              open = true;
              writer.join();
              CHILD_CHECK(watch.expired());
            }),
            0);
}

// A formatter of a sink's own, wide text with characters UTF-8 cannot carry.
void OwnFormatter(Allocator<wchar_t>& out, const Record* record) {
  // The text is appended as it is, without the escaping of the default line, so the control
  // character and the lone surrogate reach the sink's encoder unchanged. No line end is added here
  // either.
  const std::wstring head(L"own \x85 \xD800 \U0001F600 Ж ");
  out.Append(head.data(), head.size());
  out.Append(record->text.data(), record->text.size());
}

// The same four texts go to three file sinks: one with a wide formatter of its own, one with the
// default formatter set by name, and one with none set. The first is checked against ToUtf8, the
// other two against each other.
TEST(LogPipelineTest, LinesOfAFormatterOfItsOwnAreEncodedAsToUtf8Does) {
  const std::string dir = testing::MakeTempDirectory();
  const std::wstring texts[] = {L"plain", std::wstring(L"\xDFFF lone"), L"Привет \U00010348",
                                std::wstring(1, static_cast<wchar_t>(0x110000))};
  ASSERT_EQ(RunInChild([&] {
              auto pipeline = std::make_shared<Pipeline>();
              auto own = std::make_unique<FileSink>(dir, L"own", L"log", false, 0);
              own->SetFormatter(&OwnFormatter);
              pipeline->Add(std::move(own));
              auto named = std::make_unique<FileSink>(dir, L"named", L"log", false, 0);
              named->SetFormatter(DefaultLineFormatter());
              pipeline->Add(std::move(named));
              pipeline->Add(std::make_unique<FileSink>(dir, L"default", L"log", false, 0));
              GetLogPipelineHolder().Replace(std::move(pipeline));
              for (const std::wstring& text : texts) Log(1, text);
            }),
            0);
  // The expected bytes are made in the parent by the same formatter and ToUtf8. A record with
  // nothing but its text is enough, since OwnFormatter reads no other field.
  std::string expected;
  for (const std::wstring& text : texts) {
    std::wstring line;
    StlContainerAllocator<std::wstring> out(line);
    Record record;
    record.text.assign(text.data(), text.size());
    OwnFormatter(out, &record);
    // The sink ends each line itself, so the newline is added here, after the encoding.
    expected += ToUtf8(line) + "\n";
  }
  EXPECT_EQ(testing::ReadFile(dir + "/own.log"), expected);
  // The default formatter named as a sink's own writes what the default does.
  const std::string lines = testing::ReadFile(dir + "/default.log");
  // Whole files are compared, so the time and the other columns must agree as well: both sinks
  // were given the same records.
  EXPECT_EQ(testing::ReadFile(dir + "/named.log"), lines);
  std::vector<std::string> messages;
  for (const std::string& line : ReadLines(dir + "/default.log")) {
    messages.push_back(testing::MessageOf(line));
  }
  // The lone surrogate and the value above U+10FFFF each become one question mark. The six
  // Cyrillic letters take two bytes each, and U+10348 takes four: F0 90 8D 88.
  EXPECT_EQ(messages, (std::vector<std::string>{"plain", "? lone",
                                                "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5"
                                                "\xD1\x82 \xF0\x90\x8D\x88",
                                                "?"}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quor::log
