// The stage runner between the logic thread and the worker: results come back to the waiting
// stage; a stage stopped meanwhile is left alone; a body that throws or is shut out by a closed
// gate gives the failure value; and the entry failure rule.
#include "installer/stages/stage_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "appcore/framework/coroutine.h"
#include "installer/stages/pipeline_context.h"
#include "installer/stages/changelog.h"
#include "installer/stages/stages.h"
#include "installer/stages/tests/run_test_support.h"

namespace quor::shared::setup::web {
namespace {

using testing::Config;
using testing::FakeEntry;

// Plays the logic thread itself: Spawn runs a stage up to its first wait, its body goes to
// f.worker, and the resume comes back as a task in f.queue that takes effect when the test drains
// the queue. The tests can therefore stop a stage or close the run between any two of those steps.
// Promises hold a body at a chosen point, and flags and optionals that belong to the test record
// what happened. The table test at the end needs neither thread nor queue and drives
// EntryFailureStops through a loop of failing entries.
class StageRunnerTest : public testing::RunTest {
 protected:
  // The name is widened character by character, which is enough for ASCII. `rest` is what differs
  // by exception: a colon and the message for a std::exception, a bare "!" for anything else
  // thrown.
  std::wstring WorkerLine(const std::wstring& rest) {
    return L"ERROR <AsyncThread::Execute> AsyncThread " +
           std::wstring(f.worker->Name().begin(), f.worker->Name().end()) + L" EXCEPTION" + rest;
  }

  RunControl run;
  PipelineContext context;
};

TEST_F(StageRunnerTest, TheResultComesBackToTheWaitingStageOnTheLogicThread) {
  // Empty means the stage has not resumed yet, which a plain bool could not tell from a false
  // result.
  std::optional<bool> result;
  std::thread::id bodyThread;
  Spawn([&] {
    result = RunStageBody(
        f.context, run,
        [&] {
          bodyThread = std::this_thread::get_id();
          return true;
        },
        false);
  });
  EXPECT_FALSE(result) << "the stage waits";
  DrainUntil([&] { return result.has_value(); });
  EXPECT_TRUE(*result);
  EXPECT_NE(bodyThread, std::this_thread::get_id());

  // Stage classes run their bodies the same way.
  std::optional<bool> stages;
  // The outer optional says that the stage has returned, the inner one is its answer.
  std::optional<std::optional<Changelog>> changelog;
  Spawn([&] {
    AnalyzeLogStage analyze(f.context, context, run);
    DownloadStage download(f.context, context, run);
    GetChangelog changes(f.context, context, run, AppSettings());
    // Download runs only if the analysis gave true, so one true value here vouches for both.
    stages = analyze.Run() && download.Run();
    changelog = changes.Run(appcore::ApplicationVersion{{1, 2, 3, 4}});
  });
  // The changelog is assigned last, so once it is set `stages` is set too.
  DrainUntil([&] { return changelog.has_value(); });
  EXPECT_TRUE(*stages);
  // Without a ChangelogDir the body answers nothing, and says why: it ran.
  EXPECT_FALSE(changelog->has_value());
  EXPECT_EQ(Log().Count(L"WARNING <(anonymous class)::operator()> ChangelogDir is not set"), 1u);
}

// The three bodies run one after another in a single stage, so each must resume it before the next
// can start.
TEST_F(StageRunnerTest, ABodyThatThrowsResumesItsStageWithTheFailureValue) {
  std::optional<bool> standard;
  std::optional<bool> other;
  std::optional<std::optional<int>> optional;
  Spawn([&] {
    standard = RunStageBody(
        f.context, run, []() -> bool { throw std::runtime_error("disk full"); }, false);
    other = RunStageBody(
        f.context, run, []() -> bool { throw 7; }, false);
    optional = RunStageBody(
        f.context, run, []() -> std::optional<int> { throw 1; }, std::optional<int>());
  });
  // Assigning an empty std::optional<int> still engages the outer optional, so this wait ends on
  // the failure value as well.
  DrainUntil([&] { return optional.has_value(); });
  EXPECT_EQ(standard, false);
  EXPECT_EQ(other, false);
  EXPECT_EQ(*optional, std::nullopt);
  EXPECT_EQ(Log().Count(WorkerLine(L": disk full")), 1u);
  // Two lines, from the thrown 7 and the thrown 1, neither of which carries a message.
  EXPECT_EQ(Log().Count(WorkerLine(L"!")), 2u);
}

TEST_F(StageRunnerTest, ABodyEndingAfterItsStageWasStoppedTouchesNothingOfIt) {
  std::promise<void> started;
  std::promise<void> finish;
  // The body writes only to locals of the test, which outlive the stage's stack. It sets this on
  // the worker while the test reads it here, hence the atomic.
  std::atomic<bool> ended{false};
  bool resumed = false;
  auto stage = Spawn([&] {
    // Big enough that a write into the unwound frame would be seen by the address checker.
    std::vector<std::string> frame(64, std::string(64, 'x'));
    const bool result = RunStageBody(
        f.context, run,
        [&] {
          started.set_value();
          finish.get_future().wait();
          ended = true;
          return true;
        },
        false);
    // Reached only if RunStageBody returns normally; unwinding the stopped stage skips it.
    resumed = true;
    frame.push_back(result ? "true" : "false");
  });
  // The body must be inside before the stage is cancelled, or the item might be dropped unrun,
  // which is the next test's case.
  started.get_future().wait();
  stage->Cancel();
  f.queue.ProcessTasks();  // unwinds the stage: the runner's frame is gone
  finish.set_value();
  // A resume would be posted by the worker, so the queue can be judged only once the worker is
  // done.
  SettleWorker();
  EXPECT_TRUE(ended);
  // Looked at before the next ProcessTasks, which would consume a wrongly posted resume.
  EXPECT_TRUE(f.queue.IsEmpty()) << "no resume was posted";
  f.queue.ProcessTasks();
  EXPECT_FALSE(resumed);
}

TEST_F(StageRunnerTest, AnItemReachingTheWorkerAfterItsStageStoppedDoesNotRun) {
  std::promise<void> blockerStarted;
  std::promise<void> releaseBlocker;
  // Occupies the worker, so that the stage's item has to queue behind it.
  f.worker->Submit([&] {
    blockerStarted.set_value();
    releaseBlocker.get_future().wait();
  });
  blockerStarted.get_future().wait();
  std::atomic<bool> ran{false};
  auto stage = Spawn([&] {
    RunStageBody(
        f.context, run, [&] { return ran = true; }, false);
  });
  // The stage is cancelled and unwound while its item is still queued; releasing the blocker
  // earlier would let the body run first.
  stage->Cancel();
  f.queue.ProcessTasks();
  releaseBlocker.set_value();
  SettleWorker();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(f.queue.IsEmpty());
}

TEST_F(StageRunnerTest, AClosedGateShutsBodiesOutAndClosingWaitsForTheOneInside) {
  std::promise<void> started;
  std::atomic<bool> ended{false};
  std::optional<bool> result;
  Spawn([&] {
    result = RunStageBody(
        f.context, run,
        [&] {
          started.set_value();
          // The body leaves its loop only through the run's stop request, so StopAndWait has to
          // raise the request before it waits.
          const StopToken stop = run.Token();
          while (!stop.IsStopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          // Keeps the body inside well after the request: a StopAndWait that did not wait would
          // return during these 30 ms and find `ended` still false.
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          ended = true;
          return true;
        },
        false);
  });
  started.get_future().wait();
  run.StopAndWait();
  EXPECT_TRUE(ended) << "closing returned before the body did";
  // Closing waits for the body, not for the stage, which still needs the queue to resume.
  DrainUntil([&] { return result.has_value(); });
  EXPECT_TRUE(*result) << "a body that ran gives its own value";

  std::atomic<bool> ran{false};
  std::optional<bool> shut;
  // The same run stays closed, so this body is refused while its stage is still resumed.
  Spawn([&] {
    shut = RunStageBody(
        f.context, run, [&] { return ran = true; }, false);
  });
  DrainUntil([&] { return shut.has_value(); });
  EXPECT_FALSE(ran);
  EXPECT_EQ(shut, false);
}

TEST_F(StageRunnerTest, OutsideACoroutineNothingIsSubmitted) {
  std::atomic<bool> ran{false};
  EXPECT_THROW(RunStageBody(
                   f.context, run, [&] { return ran = true; }, false),
               std::runtime_error);
  // Gives a wrongly submitted item time to run before the flag is read.
  SettleWorker();
  EXPECT_FALSE(ran);
}

TEST(EntryFailureRuleTest, OnlyFatalTypesAndThePrimaryApplicationStopTheLoop) {
  const ParseConfig config = Config(
      {testing::App(L"Primary", {}), testing::App(L"Second", {}), testing::App(L"Third", {})});
  struct Case {
    const char* name;
    std::vector<std::pair<std::wstring, ErrorTypes>> failures;  // every phase fails
    ErrorTypes fatal;
    // Counts the entry that stops the loop too. In the third case Second passes with NoPackage,
    // Primary stops with the same type, and Third is not reached: 2.
    std::size_t visited;
    // Stays None, with an empty application, when the loop runs to its end.
    ErrorTypes recorded;
    std::string application;
  };
  const Case cases[] = {
      {"type 0 passes, also for the primary application",
       {{L"Primary", ErrorTypes::None}, {L"Second", ErrorTypes::None}},
       ErrorTypes::GetVersionFailed,
       2,
       ErrorTypes::None,
       ""},
      {"the fatal type stops",
       {{L"Second", ErrorTypes::GetVersionFailed}, {L"Third", ErrorTypes::None}},
       ErrorTypes::GetVersionFailed,
       1,
       ErrorTypes::GetVersionFailed,
       "Second"},
      {"the primary application stops with any type",
       {{L"Second", ErrorTypes::NoPackage},
        {L"Primary", ErrorTypes::NoPackage},
        {L"Third", ErrorTypes::GetVersionFailed}},
       ErrorTypes::SetupFailed,
       2,
       ErrorTypes::NoPackage,
       "Primary"},
      {"another type of another application passes",
       {{L"Second", ErrorTypes::SetupFailed}, {L"Third", ErrorTypes::ActualVersionInstalled}},
       ErrorTypes::GetVersionFailed,
       2,
       ErrorTypes::None,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh context for each case, or the error one case recorded would show up in the next.
    PipelineContext context;
    for (const auto& [name, type] : c.failures) {
      context.Entries.push_back(std::make_unique<FakeEntry>(name, type));
    }
    // A body's loop: the running result starts true and takes every phase's result.
    bool result = true;
    std::size_t visited = 0;
    for (const auto& entry : context.Entries) {
      ++visited;
      const bool phase = false;
      result = result && phase;
      if (!phase && EntryFailureStops(context, *entry, c.fatal, config)) break;
    }
    // False even where nothing stopped the loop: passing over a failure does not turn the body's
    // result into a success.
    EXPECT_FALSE(result);
    EXPECT_EQ(visited, c.visited);
    EXPECT_EQ(context.Error.type, c.recorded);
    EXPECT_EQ(context.Error.application, c.application);
  }
}

}  // namespace
}  // namespace quor::shared::setup::web
