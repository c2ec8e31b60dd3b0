// The run's gate and the entry failure rule.
#include "installer/stages/stage_runner.h"

#include "installer/stages/entry.h"
#include "installer/stages/pipeline_context.h"
#include "installer/startup/parse_config.h"

namespace quor::shared::setup::web {

RunControl::RunControl() : gate_(std::make_shared<StillAlive>()) {}

RunControl::~RunControl() { StopAndWait(); }

void RunControl::StopAndWait() {
  // Requested before the wait, so that a body watching the token can return early instead of being
  // waited for in full.
  stop_.RequestStop();
  gate_->MarkDeadAndWait();
}

bool EntryFailureStops(PipelineContext& context, const IEntry& entry, ErrorTypes fatal,
                       const ParseConfig& config) {
  ErrorInfo info;
  entry.GetErrorInfo(info);
  if (info.type == ErrorTypes::None) return false;
  // With `fatal` SetupFailed, a GetVersionFailed passes for a secondary entry but stops the loop
  // for the primary one; passing leaves context.Error untouched.
  if (info.type != fatal && !config.IsPrimary(entry.InternalName())) return false;
  context.Error = std::move(info);
  return true;
}

}  // namespace quor::shared::setup::web
