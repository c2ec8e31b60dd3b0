// The framework log call, the platform level of its lower records, and ApiMisuse reports.
#include "appcore/framework/generic_log.h"

#include <gtest/gtest.h>

#include <thread>

#include "appcore/framework/api_misuse.h"
#include "core/log/log.h"
#include "core/log/tests/log_test_support.h"

namespace quor::appcore::generic::logging {
namespace {

using log::testing::RunInChild;

// Holds a copy of what a sink saw, so checks do not depend on how long the log record itself
// lives.
struct Seen {
  std::wstring text;
  log::RecordType type;
  std::int32_t level;
};

// Nothing here clears this list. The tests that count its records therefore fill it inside a
// RunInChild body, each starting from empty.
std::vector<Seen>& Captured() {
  static std::vector<Seen> seen;
  return seen;
}

class CaptureSink final : public log::FilteredSink {
 public:
  void Write(const log::LogRecordPtr& record) override {
    Captured().push_back(
        {std::wstring(record->text.data(), record->text.size()), record->type, record->level});
  }
  // The cast selects the const overload above. Without it the argument would match this overload
  // again, and the call would recurse without end.
  void Write(log::LogRecordPtr& record) override {
    Write(static_cast<const log::LogRecordPtr&>(record));
  }
  // Write stores each record at once, so there is nothing to flush.
  void Flush() override {}
};

// Replaces the process-wide pipeline by one with only the capturing sink, then sets the platform's
// logging level parameter. The tests pass the level by its Russian name: "минимальный" is minimal,
// "выключен" is off.
void CaptureWithLevel(const wchar_t* level) {
  auto pipeline = std::make_shared<log::Pipeline>();
  pipeline->Add(std::make_unique<CaptureSink>());
  log::GetLogPipelineHolder().Replace(pipeline);
  log::testing::SetParameter(L"Ядро.Логирование.Уровень", level);
}

TEST(GenericLogTest, RecordTextNamesTheLevelAndTheScope) {
  struct Case {
    GenericLogLevel level;
    std::string_view scope;
    std::wstring text;
    std::wstring expected;
  };
  // The edge cases: an empty text keeps the space after the scope, numbers outside the enumeration
  // print as UNKNOWN, a byte that is not valid UTF-8 in the scope becomes a question mark, and
  // "%1%" stays as it is, because the text is not treated as a format string here.
  const Case cases[] = {
      {GenericLogLevel::kDebug, "A::B", L"t", L"DEBUG <A::B> t"},
      {GenericLogLevel::kTrace, "A::B", L"t", L"TRACE <A::B> t"},
      {GenericLogLevel::kInfo, "A::B", L"t", L"INFO <A::B> t"},
      {GenericLogLevel::kWarning, "ControlledThread::Stop", L"still running",
       L"WARNING <ControlledThread::Stop> still running"},
      {GenericLogLevel::kError, "A::B", L"", L"ERROR <A::B> "},
      {static_cast<GenericLogLevel>(5), "A", L"t", L"UNKNOWN <A> t"},
      {static_cast<GenericLogLevel>(-1), "A", L"t", L"UNKNOWN <A> t"},
      {GenericLogLevel::kInfo, "Bad\xFF::Name", L"t", L"INFO <Bad?::Name> t"},
      {GenericLogLevel::kInfo, "Класс::Метод", L"%1%", L"INFO <Класс::Метод> %1%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatRecord(c.level, c.scope, c.text), c.expected) << c.scope;
  }
}

TEST(GenericLogTest, LevelsGoToTheirRecordTypesAndUnknownLevelsToNothing) {
  ASSERT_EQ(RunInChild([] {
              CaptureWithLevel(L"минимальный");
              // FormatRecord has a name for such levels, but Log has no record type for them, so
              // they must be dropped before they reach the sink.
              Log(static_cast<GenericLogLevel>(5), L"five", "S::f");
              Log(static_cast<GenericLogLevel>(-1), L"minus one", "S::f");
              CHILD_CHECK(Captured().empty());
              Log(GenericLogLevel::kError, L"broken", "S::f");
              Log(GenericLogLevel::kWarning, L"odd", "S::f");
              Log(GenericLogLevel::kInfo, L"note", "S::f");
              Log(GenericLogLevel::kDebug, L"detail", "S::f");
              // The records arrive in call order. The last of each check is the platform level:
              // with this setup errors, warnings, notes and debug lines all carry 1.
              const auto& seen = Captured();
              CHILD_CHECK(seen.size() == 4);
              CHILD_CHECK(seen[0].text == L"ERROR <S::f> broken" && seen[0].type == log::kError &&
                          seen[0].level == 1);
              CHILD_CHECK(seen[1].type == log::kWarning && seen[1].level == 1);
              CHILD_CHECK(seen[2].text == L"INFO <S::f> note" && seen[2].type == log::kInfo &&
                          seen[2].level == 1);
              CHILD_CHECK(seen[3].text == L"DEBUG <S::f> detail" && seen[3].level == 1);
            }),
            0);
}

TEST(GenericLogTest, MessageThatCannotBeFormattedIsWrittenWithAnEmptyText) {
  ASSERT_EQ(RunInChild([] {
              CaptureWithLevel(L"минимальный");
              const std::wstring name = L"x";
              // The text asks for a second argument but only one is given. The failure must not
              // escape the log call: the record is still written with its level and scope, and
              // only the message is lost. The next call, with a matching "%1%", gives "stage x
              // failed".
              LogFormatted(GenericLogLevel::kError, "S::f", L"stage %2% failed", name);
              LogFormatted(GenericLogLevel::kError, "S::f", L"stage %1% failed", name);
              const auto& seen = Captured();
              CHILD_CHECK(seen.size() == 2);
              CHILD_CHECK(seen[0].text == L"ERROR <S::f> ");
              CHILD_CHECK(seen[1].text == L"ERROR <S::f> stage x failed");
            }),
            0);
}

TEST(GenericLogTest, LowerLevelsAreWrittenOnlyWhenTheirPlatformLevelIsLogged) {
  ASSERT_EQ(RunInChild([] {
              // The level is read from the platform setting, so switching it off silences the
              // framework's records without any change to the pipeline.
              CaptureWithLevel(L"выключен");
              Log(GenericLogLevel::kInfo, L"off", "S::f");
              CHILD_CHECK(Captured().empty());
              // Errors are level 1 too, so they are off as well.
              Log(GenericLogLevel::kError, L"off too", "S::f");
              CHILD_CHECK(Captured().empty());
            }),
            0);
}

TEST(GenericLogTest, ThreadKeepsThePlatformLevelOfItsFirstUse) {
  ASSERT_EQ(RunInChild([] {
              // The starting default is 1; the rest of the test relies on it to tell the old value
              // from the new one.
              CHILD_CHECK(DefaultPlatformLevel().load() == 1);
              std::int32_t early = -1, late = -1;
              std::thread([&] { early = ThreadPlatformLevel(); }).join();
              // These flags fix the order between the two threads: the worker logs, then the
              // default changes, then the worker reads its level again. Without them the worker
              // might log only after the change, and the test would prove nothing.
              std::atomic<bool> used{false}, changed{false};
              std::int32_t kept = -1;
              std::thread worker([&] {
                // Logging is itself the first use that ties the thread to the current default, 1.
                // No explicit call to ThreadPlatformLevel is needed before it.
                Log(GenericLogLevel::kDebug, L"first use", "S::f");
                used = true;
                while (!changed) std::this_thread::yield();
                kept = ThreadPlatformLevel();
              });
              while (!used) std::this_thread::yield();
              // Affects only threads that have not used their level yet: the worker still reads 1,
              // while the thread started after this line reads 4.
              DefaultPlatformLevel().exchange(4);
              changed = true;
              worker.join();
              // Joining before the checks makes it certain that the thread has written late.
              std::thread([&] { late = ThreadPlatformLevel(); }).join();
              CHILD_CHECK(early == 1);
              CHILD_CHECK(kept == 1);
              CHILD_CHECK(late == 4);
            }),
            0);
}

TEST(ApiMisuseTest, ConstructionReportsOnStandardErrorAndInTheLog) {
  const std::string dir = log::testing::MakeTempDirectory();
  // Standard error goes to a file because the text is written inside the RunInChild body but
  // compared outside it.
  const std::string err = dir + "/stderr.txt";
  ASSERT_EQ(RunInChild([&] {
              CHILD_CHECK(std::freopen(err.c_str(), "w", stderr) != nullptr);
              CaptureWithLevel(L"минимальный");
              // Creating the object is enough to report the misuse; it does not have to be thrown.
              const ApiMisuse misuse("x");
              CHILD_CHECK(std::string(misuse.what()) == "x");
              CHILD_CHECK(Captured().size() == 1);
              CHILD_CHECK(Captured()[0].text == L"ERROR <ApiMisuse::ApiMisuse> BUG! x");
              CHILD_CHECK(Captured()[0].type == log::kError);
              bool caught = false;
              try {
                // Caught as the base class and then cast back, which shows that Throw raises the
                // complete ApiMisuse type and keeps its text.
                misuse.Throw();
              } catch (const std::logic_error& e) {
                caught =
                    dynamic_cast<const ApiMisuse*>(&e) != nullptr && std::string(e.what()) == "x";
              }
              CHILD_CHECK(caught);
              CHILD_CHECK(Captured().size() == 1);  // throwing reports nothing further
              // Pushes buffered output into the file before the body ends, as the text is read
              // back afterwards.
              std::fflush(stderr);
            }),
            0);
  EXPECT_EQ(log::testing::ReadFile(err), "BUG! x\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quor::appcore::generic::logging
