// Pipelines: an ordered list of stages run one after another through a stage executor. A stage's
// Do action ends by asking for the next transition; going back to a stage that ran first undoes
// it and every stage above it.
//   DefaultPipelineExecutor p(std::make_unique<CoroutineStageExecutor>(...), std::move(desc));
//   p.Start();   // stage 0 runs on the queue's next pass; its Do action calls view.pipeline.Next()
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "appcore/framework/stage_executor.h"
#include "appcore/framework/type_identity.h"
#include "appcore/framework/unique_function.h"

namespace quor::appcore::pipeline {

class IPipeline;
struct PipelineDescription;
struct StageEntry;

// What a Do action receives.
struct PipelineView {
  IPipeline& pipeline;
  const PipelineDescription& description;

  // Transition to the stage of type S; an unknown stage exits the pipeline.
  template <class S>
  void NextStage() const {
    NextStage(TypeId<S>());
  }
  void NextStage(std::uint64_t stage_id) const;
};

struct StageEntry {
  UniqueFunction<void(StageEntry&, const PipelineView&)> do_action;
  UniqueFunction<void(StageEntry&)> undo_action;
  std::string name;
  // The builder's own data (stage identity and object).
  std::uint64_t id = 0;
  std::shared_ptr<void> stage;
};

struct PipelineDescription {
  std::string name;
  std::vector<StageEntry> stages;
  std::unordered_map<std::uint64_t, std::uint32_t> stage_index;
};

class IPipeline {
 public:
  virtual ~IPipeline() = default;
  virtual void Start() = 0;
  virtual void Undo() = 0;
  virtual void Exit() = 0;
  virtual void Next() = 0;
  virtual void NextStage(std::uint32_t index) = 0;
};

class DefaultPipelineExecutor final : public IPipeline {
 public:
  DefaultPipelineExecutor(std::unique_ptr<IStageExecutor> executor,
                          PipelineDescription description);
  ~DefaultPipelineExecutor() override;

  void Start() override;
  // Undoes every stage that ran, top first, then exits.
  void Undo() override;
  void Exit() override;
  void Next() override;
  void NextStage(std::uint32_t index) override;

  const std::vector<std::uint32_t>& StageStack() const noexcept { return stack_; }
  const PipelineDescription& Description() const noexcept { return description_; }

 private:
  void Dispatch(Job job, ErrorHandler on_error);
  void CancelRunning();
  void StartStage(std::uint32_t index);
  void DoStage(std::uint32_t index);
  void Rollback(std::uint32_t target);
  void UndoStage(std::uint32_t index);
  bool StackReaches(std::uint32_t index) const;

  PipelineDescription description_;
  std::unique_ptr<IStageExecutor> executor_;
  std::vector<std::uint32_t> stack_;
  IStageExecutor* running_ = nullptr;
  std::optional<std::uint32_t> queued_;
};

}  // namespace quor::appcore::pipeline
