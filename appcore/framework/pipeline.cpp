// The pipeline executor: transition requests, dispatch of stage and undo jobs, rollbacks.
#include "appcore/framework/pipeline.h"

#include <algorithm>

#include "appcore/framework/generic_log.h"
#include "appcore/framework/pipeline_stages.h"
#include "core/text/format.h"

namespace quor::appcore::pipeline {

namespace {

using generic::logging::GenericLogLevel;

using generic::logging::LogFormatted;

}  // namespace

// Turns a stage identity into its position and requests that position. An unknown identity cancels
// the running job through Exit and leaves the stage stack as it is.
void PipelineView::NextStage(std::uint64_t stage_id) const {
  const auto found = description.stage_index.find(stage_id);
  if (found == description.stage_index.end()) {
    generic::logging::Log(GenericLogLevel::kError, L"REQUESTED UNKNOWN STAGE, EXITING PIPELINE!",
                          "PipelineView::NextStage");
    pipeline.Exit();
    return;
  }
  pipeline.NextStage(found->second);
}

PipelineDescription AssemblePipeline(std::string name, std::vector<StageEntry> stages) {
  PipelineDescription description;
  description.name = std::move(name);
  description.stages = std::move(stages);
  description.stage_index.reserve(description.stages.size());
  for (std::uint32_t position = 0; position < description.stages.size(); ++position) {
    // emplace keeps the first position for a repeated identity: if stages 1 and 4 share one,
    // requests by type go to 1. UniqueStage gives such stages separate identities.
    description.stage_index.emplace(description.stages[position].id, position);
  }
  return description;
}

DefaultPipelineExecutor::DefaultPipelineExecutor(std::unique_ptr<IStageExecutor> executor,
                                                 PipelineDescription description)
    : description_(std::move(description)), executor_(std::move(executor)) {}

// Dispatched jobs capture this, so the running one is cancelled before the members go away.
DefaultPipelineExecutor::~DefaultPipelineExecutor() { CancelRunning(); }

void DefaultPipelineExecutor::CancelRunning() {
  // running_ is cleared before Cancel is called, so a nested call finds null and does nothing.
  if (IStageExecutor* running = std::exchange(running_, nullptr)) running->Cancel();
}

// The stack is strictly ascending, because StartStage rolls back whatever is at or above the new
// index before it is pushed. Positions may be missing, as in 0, 2 after a jump.
bool DefaultPipelineExecutor::StackReaches(std::uint32_t index) const {
  return std::any_of(stack_.begin(), stack_.end(), [index](std::uint32_t i) { return i >= index; });
}

void DefaultPipelineExecutor::Dispatch(Job job, ErrorHandler on_error) {
  IStageExecutor* executor = executor_.get();
  executor->Execute(std::move(job), std::move(on_error));
  running_ = executor;
}

void DefaultPipelineExecutor::Start() {
  LogFormatted(GenericLogLevel::kInfo, "DefaultPipelineExecutor::Start", L"Execute pipeline %1%",
               description_.name);
  NextStage(0);
}

// Counts from the top of the stack, not from its size: after 0, 2 the next stage is 3.
void DefaultPipelineExecutor::Next() { NextStage(stack_.empty() ? 0 : stack_.back() + 1); }

void DefaultPipelineExecutor::Exit() {
  LogFormatted(GenericLogLevel::kInfo, "DefaultPipelineExecutor::Exit", L"%1% - pipeline close",
               description_.name);
  CancelRunning();
}

void DefaultPipelineExecutor::NextStage(std::uint32_t index) {
  constexpr char kScope[] = "DefaultPipelineExecutor::NextStage";
  LogFormatted(GenericLogLevel::kDebug, kScope, L"%1% - Requesting Next Stage %2%",
               description_.name, index);
  // Next on the last of five stages asks for 5 and ends here. Nothing is cancelled and the stack
  // stays, so Undo can still roll the stages back.
  if (index >= description_.stages.size()) {
    LogFormatted(GenericLogLevel::kDebug, kScope, L"%1% - END!", description_.name);
    return;
  }
  if (queued_) {
    const std::uint32_t queued = *queued_;
    // Only a step back over stages that ran may replace a queued transition. With 4 queued and
    // stack 0, 1, 2, 3, a request for 2 wins and one for 5 is dropped; with stack 0, 1, a request
    // for 3 is dropped too.
    if (index >= queued || !StackReaches(index)) {
      LogFormatted(GenericLogLevel::kWarning, kScope,
                   L"%1% - Received transition to %2%, but we are already queued to %3%! "
                   L"Aborting...",
                   description_.name, index, queued);
      return;
    }
    LogFormatted(GenericLogLevel::kInfo, kScope,
                 L"%1% - Received an earlier stage (%2%) to transition to! Cancelling previous "
                 L"planned transition to %3%",
                 description_.name, index, queued);
    queued_.reset();
  }
  queued_ = index;
  CancelRunning();
  Dispatch([this, index] { StartStage(index); },
           [this, index](const std::exception& e) {
             LogFormatted(GenericLogLevel::kError, "(anonymous class)::operator()",
                          L"%1% - Exception on stage %2%: [%3%] %4%", description_.name, index,
                          description_.stages[index].name, e);
             // Exit leaves the stack untouched, so the stages that ran, including the one that
             // threw, can still be undone.
             Exit();
           });
}

void DefaultPipelineExecutor::StartStage(std::uint32_t index) {
  constexpr char kScope[] = "DefaultPipelineExecutor::StartStage";
  // Cleared before the action runs, because the action asks for the next transition itself. With 3
  // still queued, its request for 4 would be refused.
  queued_.reset();
  LogFormatted(GenericLogLevel::kDebug, kScope, L"%1% - Current pipeline stack: %2%",
               description_.name, stack_);
  // With stack 0, 1, 2 and index 1, stages 2 and 1 are undone, then stage 1 runs again and the
  // stack is 0, 1.
  if (StackReaches(index)) Rollback(index);
  LogFormatted(GenericLogLevel::kDebug, kScope, L"%1% - Execute stage %2% [%3%]", description_.name,
               index, description_.stages[index].name);
  DoStage(index);
}

void DefaultPipelineExecutor::DoStage(std::uint32_t index) {
  // Pushed before the action runs, so a stage that fails halfway is undone as well.
  stack_.push_back(index);
  StageEntry& stage = description_.stages[index];
  LogFormatted(GenericLogLevel::kInfo, "DefaultPipelineExecutor::DoStage",
               L"%1% - Do stage %2%: [%3%]", description_.name, index, stage.name);
  if (stage.do_action) stage.do_action(stage, PipelineView{*this, description_});
}

void DefaultPipelineExecutor::Rollback(std::uint32_t target) {
  LogFormatted(GenericLogLevel::kDebug, "DefaultPipelineExecutor::Rollback",
               L"%1% - Rollback to %2%", description_.name, target);
  while (!stack_.empty() && stack_.back() >= target) {
    UndoStage(stack_.back());
    // Popped only after the undo returns: if the undo action throws, the stage stays on the stack.
    stack_.pop_back();
  }
}

void DefaultPipelineExecutor::UndoStage(std::uint32_t index) {
  constexpr char kScope[] = "DefaultPipelineExecutor::UndoStage";
  StageEntry& stage = description_.stages[index];
  LogFormatted(GenericLogLevel::kInfo, kScope, L"%1% - Undo stage %2%: [%3%]", description_.name,
               index, stage.name);
  if (stage.undo_action) stage.undo_action(stage);
  LogFormatted(GenericLogLevel::kInfo, kScope, L"%1% - Stage %2% Undoes: [%3%]", description_.name,
               index, stage.name);
}

void DefaultPipelineExecutor::Undo() {
  constexpr char kScope[] = "DefaultPipelineExecutor::Undo";
  LogFormatted(GenericLogLevel::kDebug, kScope, L"%1% - Current pipeline stack: %2%",
               description_.name, stack_);
  LogFormatted(GenericLogLevel::kInfo, kScope, L"%1% - START PIPELINE UNDO!", description_.name);
  if (stack_.empty()) return;
  // The cancelled transition will not reach StartStage to clear this, and a stale value would
  // block later requests.
  queued_.reset();
  CancelRunning();
  Dispatch(
      [this] {
        // The bottom of the ascending stack is its lowest index, so the rollback empties the
        // stack. It is passed by value and outlives the pops.
        Rollback(stack_.front());
        Exit();
      },
      nullptr);
}

}  // namespace quor::appcore::pipeline
