// Pipeline tests: stages run through the coroutine stage executor on a task queue; transitions,
// conflicting requests, rollbacks, undo, failures and the end of the pipeline.
#include "appcore/framework/pipeline.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "appcore/framework/event_awaiter.h"
#include "appcore/framework/tests/framework_test_support.h"

namespace quor::appcore::pipeline {
namespace {

// Serves as the awaited event and also as a type that no stage is registered for.
struct Proceed {};
struct Named {};

// Builds small pipelines whose stages write to a trace. The queue, the stack and the trace are
// fixture members, so they outlive the pipelines that the test bodies create.
class PipelineTest : public testing::LogCaptureTest {
 protected:
  // Each stage records "D<i>" when its Do action runs and "U<i>" when it is undone; then it does
  // what actions[i] says (by default: Next).
  std::unique_ptr<DefaultPipelineExecutor> Make(int stages) {
    PipelineDescription description;
    description.name = "TestPipeline";
    for (int i = 0; i < stages; ++i) {
      StageEntry entry;
      entry.name = "Stage" + std::to_string(i);
      entry.do_action = [this, i](StageEntry&, const PipelineView& view) {
        trace += "D" + std::to_string(i) + " ";
        // The action is looked up when the stage runs, not when the pipeline is built, so a test
        // may fill the map after calling Make. An action given there replaces the default Next,
        // and one that requests nothing leaves the pipeline standing at its stage.
        if (const auto action = actions.find(i); action != actions.end()) {
          action->second(view);
        } else {
          view.pipeline.Next();
        }
      };
      entry.undo_action = [this, i](StageEntry&) { trace += "U" + std::to_string(i) + " "; };
      // Gives each stage an identity counted up from that of Named, so the third stage can be
      // requested as TypeId of Named plus 2.
      description.stage_index[TypeId<Named>() + i] = static_cast<std::uint32_t>(i);
      description.stages.push_back(std::move(entry));
    }
    return std::make_unique<DefaultPipelineExecutor>(
        std::make_unique<CoroutineStageExecutor>("TestPipeline", queue, stack),
        std::move(description));
  }

  void Drain() {
    // The limit of 100 rounds keeps a queue that never becomes empty from hanging the test.
    for (int i = 0; i < 100 && !queue.IsEmpty(); ++i) queue.ProcessTasks();
  }

  task_queue::TaskQueueSystem queue;
  CoroutineStack stack;
  EventBus bus;
  std::string trace;
  std::map<int, std::function<void(const PipelineView&)>> actions;
};

TEST_F(PipelineTest, StagesRunInOrderUntilTheEnd) {
  auto pipeline = Make(3);
  pipeline->Start();
  EXPECT_EQ(trace, "");  // nothing runs inline
  Drain();
  EXPECT_EQ(trace, "D0 D1 D2 ");
  // Reaching the end does not clear the stack: the stages that ran stay on it and can still be
  // undone.
  EXPECT_EQ(pipeline->StageStack(), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_TRUE(Log().Has(L"INFO <DefaultPipelineExecutor::Start> Execute pipeline TestPipeline"));
  EXPECT_TRUE(Log().Has(L"DEBUG <DefaultPipelineExecutor::NextStage> TestPipeline - END!"));
  EXPECT_TRUE(
      Log().Has(L"INFO <DefaultPipelineExecutor::DoStage> TestPipeline - Do stage 1: "
                L"[Stage1]"));
  EXPECT_TRUE(
      Log().Has(L"DEBUG <DefaultPipelineExecutor::StartStage> TestPipeline - Current "
                L"pipeline stack: [ 0, 1 ]"));
}

TEST_F(PipelineTest, GoingBackUndoesFromTheTopDownAndRunsTheStageAgain) {
  auto pipeline = Make(5);
  bool retried = false;
  // The first run of stage 3 asks to go back to stage 1. The second requests nothing, so the
  // pipeline stops there and stage 4 never runs.
  actions[3] = [&](const PipelineView& view) {
    if (!retried) {
      retried = true;
      view.pipeline.NextStage(1);
    }
  };
  pipeline->Start();
  Drain();
  // The rollback includes its target: stage 1 is undone as well before it runs again, while stage
  // 0 stays as it was.
  EXPECT_EQ(trace, "D0 D1 D2 D3 U3 U2 U1 D1 D2 D3 ");
  EXPECT_EQ(pipeline->StageStack(), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  const std::vector<std::wstring> undo = Log().Matching(L"UndoStage>");
  // Two lines for each of the three undone stages, one that announces the undo and one that
  // reports it.
  ASSERT_EQ(undo.size(), 6u);
  EXPECT_EQ(undo[0],
            L"INFO <DefaultPipelineExecutor::UndoStage> TestPipeline - Undo stage 3: "
            L"[Stage3]");
  EXPECT_EQ(undo[1],
            L"INFO <DefaultPipelineExecutor::UndoStage> TestPipeline - Stage 3 Undoes: "
            L"[Stage3]");
  EXPECT_TRUE(Log().Has(L"DEBUG <DefaultPipelineExecutor::Rollback> TestPipeline - Rollback to 1"));
}

TEST_F(PipelineTest, LaterRequestWhileQueuedIsIgnored) {
  auto pipeline = Make(4);
  actions[0] = [](const PipelineView& view) {
    view.pipeline.NextStage(1);
    // The transition to 1 is only queued while stage 0 is still running, so this second request
    // meets it and loses, being the later stage.
    view.pipeline.NextStage(2);
  };
  // Requests nothing, so the trace ends here; by default stage 1 would go on to stage 2 and hide
  // whether the ignored request had an effect.
  actions[1] = [](const PipelineView&) {};
  pipeline->Start();
  Drain();
  EXPECT_EQ(trace, "D0 D1 ");
  EXPECT_TRUE(
      Log().Has(L"WARNING <DefaultPipelineExecutor::NextStage> TestPipeline - Received "
                L"transition to 2, but we are already queued to 1! Aborting..."));
}

TEST_F(PipelineTest, EarlierRequestToAStageThatRanReplacesTheQueuedOne) {
  auto pipeline = Make(4);
  actions[2] = [](const PipelineView& view) {
    view.pipeline.NextStage(3);
    view.pipeline.NextStage(1);  // back to a stage on the stack: wins
  };
  actions[1] = [&](const PipelineView& view) {
    // Goes on only in the first run. After the rollback the trace contains "U1" and the stage
    // stays put; otherwise stages 1 and 2 would repeat without end.
    if (trace.find("U1") == std::string::npos) view.pipeline.Next();
  };
  pipeline->Start();
  Drain();
  // Stage 3 appears neither as done nor as undone, since its transition was cancelled before it
  // ran.
  EXPECT_EQ(trace, "D0 D1 D2 U2 U1 D1 ");
  EXPECT_TRUE(
      Log().Has(L"INFO <DefaultPipelineExecutor::NextStage> TestPipeline - Received an "
                L"earlier stage (1) to transition to! Cancelling previous planned "
                L"transition to 3"));
}

TEST_F(PipelineTest, EarlierRequestToAStageThatNeverRanIsIgnored) {
  auto pipeline = Make(4);
  actions[0] = [](const PipelineView& view) {
    view.pipeline.NextStage(3);
    // A smaller number alone is not enough to replace the queued transition: the target must also
    // be on the stack, and the stack holds only stage 0 here.
    view.pipeline.NextStage(2);  // below the queued one, but stage 2 never ran
  };
  actions[3] = [](const PipelineView&) {};
  pipeline->Start();
  Drain();
  EXPECT_EQ(trace, "D0 D3 ");
  EXPECT_EQ(Log().Count(L"but we are already queued to 3! Aborting..."), 1u);
}

TEST_F(PipelineTest, UndoOfAPipelineThatNeverStartedOnlyLogs) {
  auto pipeline = Make(2);
  // The stack is empty, so the start of the undo is logged but there is nothing to undo, and the
  // close line is not written either.
  pipeline->Undo();
  Drain();
  EXPECT_EQ(trace, "");
  EXPECT_TRUE(
      Log().Has(L"DEBUG <DefaultPipelineExecutor::Undo> TestPipeline - Current pipeline "
                L"stack: []"));
  EXPECT_TRUE(
      Log().Has(L"INFO <DefaultPipelineExecutor::Undo> TestPipeline - START PIPELINE "
                L"UNDO!"));
  EXPECT_EQ(Log().Count(L"pipeline close"), 0u);
}

TEST_F(PipelineTest, UndoUndoesEveryStageThatRanTopFirstThenCloses) {
  auto pipeline = Make(6);
  // The jumps skip stages 1, 3 and 4. These never get onto the stack, so the undo passes them over
  // and gives U5, U2 and U0.
  actions[0] = [](const PipelineView& view) { view.pipeline.NextStage(2); };
  actions[2] = [](const PipelineView& view) { view.pipeline.NextStage(5); };
  actions[5] = [](const PipelineView&) {};
  pipeline->Start();
  Drain();
  EXPECT_EQ(pipeline->StageStack(), (std::vector<std::uint32_t>{0, 2, 5}));
  trace.clear();
  pipeline->Undo();
  Drain();
  EXPECT_EQ(trace, "U5 U2 U0 ");
  EXPECT_TRUE(pipeline->StageStack().empty());
  EXPECT_TRUE(Log().Has(L"INFO <DefaultPipelineExecutor::Exit> TestPipeline - pipeline close"));
}

TEST_F(PipelineTest, ThrowingStageIsLoggedAndClosesThePipeline) {
  auto pipeline = Make(3);
  // The failure closes the pipeline without undoing anything: the trace has no U entries. It is
  // logged twice, first by the coroutine and then by the pipeline with the stage's number and
  // name.
  actions[1] = [](const PipelineView&) { throw std::runtime_error("no space left"); };
  pipeline->Start();
  Drain();
  EXPECT_EQ(trace, "D0 D1 ");
  EXPECT_TRUE(
      Log().Has(L"ERROR <Coroutine::OnException> TestPipeline: CO_ERROR EXCEPTION: no "
                L"space left"));
  EXPECT_TRUE(
      Log().Has(L"ERROR <(anonymous class)::operator()> TestPipeline - Exception on stage "
                L"1: [Stage1] no space left"));
  EXPECT_TRUE(Log().Has(L"INFO <DefaultPipelineExecutor::Exit> TestPipeline - pipeline close"));
}

TEST_F(PipelineTest, NamedStageTransitionAndUnknownStage) {
  auto pipeline = Make(3);
  actions[0] = [](const PipelineView& view) { view.NextStage(TypeId<Named>() + 2); };
  // No stage is registered for Proceed. The request is logged as an error and ends the pipeline
  // instead of throwing into the stage.
  actions[2] = [](const PipelineView& view) { view.NextStage<Proceed>(); };
  pipeline->Start();
  Drain();
  EXPECT_EQ(trace, "D0 D2 ");
  EXPECT_TRUE(
      Log().Has(L"ERROR <PipelineView::NextStage> REQUESTED UNKNOWN STAGE, EXITING "
                L"PIPELINE!"));
}

TEST_F(PipelineTest, TransitionAwayFromAStageWaitingForAnEventUnwindsIt) {
  auto pipeline = Make(3);
  IPipeline* self = pipeline.get();
  actions[1] = [&](const PipelineView&) {
    // The guard records that the waiting coroutine's stack is really unwound. The "never" after
    // the wait would appear only if the wait returned normally.
    ScopeExit guard([&] { trace += "unwound1 "; });
    AwaitEvent<Proceed>(stack, bus);
    trace += "never ";
  };
  actions[2] = [](const PipelineView&) {};
  pipeline->Start();
  Drain();
  EXPECT_EQ(trace, "D0 D1 ");
  EXPECT_TRUE(bus.IsConnected(0, TypeId<Proceed>()));
  // The old stage is unwound inside this call, which also removes its event connection; both are
  // checked before the queue is drained. Stage 2 itself is only queued and runs in the Drain
  // below.
  self->NextStage(2);  // e.g. from a UI handler
  EXPECT_EQ(trace, "D0 D1 unwound1 ");
  EXPECT_FALSE(bus.IsConnected(0, TypeId<Proceed>()));
  Drain();
  // Sent after the transition, this event must find nobody waiting and must not resume the
  // abandoned stage.
  Emit(bus, Proceed{});
  EXPECT_EQ(trace, "D0 D1 unwound1 D2 ");
}

TEST_F(PipelineTest, StageAwaitingAnEventContinuesInsideTheEmission) {
  auto pipeline = Make(3);
  actions[1] = [&](const PipelineView& view) {
    AwaitEvent<Proceed>(stack, bus);
    trace += "proceeded ";
    view.pipeline.Next();
  };
  pipeline->Start();
  Drain();
  EXPECT_EQ(trace, "D0 D1 ");
  // Emit resumes the waiting stage directly, so "proceeded" is in the trace before it returns. The
  // stage's call to Next only queues stage 2, which needs another Drain.
  Emit(bus, Proceed{});
  EXPECT_EQ(trace, "D0 D1 proceeded ");
  Drain();
  EXPECT_EQ(trace, "D0 D1 proceeded D2 ");
}

TEST_F(PipelineTest, ExecuteTwiceWithCancelBetweenRunsOnlyTheSecondJob) {
  CoroutineStageExecutor executor("Direct", queue, stack);
  executor.Execute([&] { trace += "first "; }, nullptr);
  // Execute has only queued the first job, so cancelling here removes it before it starts. The
  // executor must remain usable for the next job.
  executor.Cancel();
  executor.Execute([&] { trace += "second "; }, nullptr);
  Drain();
  EXPECT_EQ(trace, "second ");
}

TEST_F(PipelineTest, JobThatThrowsWithoutAnErrorHandlerIsOnlyLogged) {
  CoroutineStageExecutor executor("Direct", queue, stack);
  // With no error handler the exception has nobody to go to. It must end in the log and not come
  // out of ProcessTasks, where it would hit whoever drains the queue.
  executor.Execute([] { throw std::runtime_error("bad job"); }, nullptr);
  EXPECT_NO_THROW(Drain());
  EXPECT_TRUE(Log().Has(L"ERROR <Coroutine::OnException> Direct: CO_ERROR EXCEPTION: bad job"));
}

}  // namespace
}  // namespace quor::appcore::pipeline
