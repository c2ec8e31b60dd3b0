// Building a pipeline's stage list: each stage is keyed by its type's identity and logged by its
// type's name; gateway stages only choose where the pipeline goes next.
//   std::vector<StageEntry> stages;
//   stages.push_back(MakeStageEntry<Welcome>([](StageEntry&, const PipelineView& v) { ... }));
//   stages.push_back(MakeGatewayStage<UniqueStage<ExclusiveGateway<Fail>, 1>>([&] { return failed;
//   })); DefaultPipelineExecutor p(std::move(executor), AssemblePipeline("Setup",
//   std::move(stages)));
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "appcore/framework/pipeline.h"
#include "appcore/framework/type_identity.h"
#include "appcore/framework/unique_function.h"

namespace quor::appcore::pipeline {

using StageFunction = UniqueFunction<void(StageEntry&, const PipelineView&)>;

// A stage whose only work is a choice: stage T when its condition holds, else the next stage in
// order. A T that the pipeline does not hold ends the pipeline (PipelineView::NextStage).
template <class T>
struct ExclusiveGateway {
  using Target = T;
  UniqueFunction<bool()> condition;
};

// Stage S under an identity and a type name of its own, so that one kind of gateway can stand at
// several places of a pipeline.
template <class S, int N>
struct UniqueStage : S {};

// The entry of stage type S with its function and its object (none for most stages); the
// undo action does nothing.
template <class S>
StageEntry MakeStageEntry(StageFunction function, std::shared_ptr<void> object = nullptr) {
  StageEntry entry;
  entry.do_action = std::move(function);
  entry.undo_action = [](StageEntry&) {};
  entry.name = std::string(TypeName<S>());
  entry.id = TypeId<S>();
  entry.stage = std::move(object);
  return entry;
}

// The entry of gateway G: an ExclusiveGateway, or a UniqueStage of one.
template <class G>
StageEntry MakeGatewayStage(UniqueFunction<bool()> condition) {
  auto gateway = std::make_shared<G>();
  gateway->condition = std::move(condition);
  return MakeStageEntry<G>(
      [](StageEntry& self, const PipelineView& view) {
        G& chosen = *static_cast<G*>(self.stage.get());
        if (chosen.condition()) {
          view.NextStage<typename G::Target>();
        } else {
          view.pipeline.Next();
        }
      },
      std::move(gateway));
}

// The description of a pipeline: its name, the stages in order and the index from each stage's
// identity to its position.
PipelineDescription AssemblePipeline(std::string name, std::vector<StageEntry> stages);

}  // namespace quor::appcore::pipeline
