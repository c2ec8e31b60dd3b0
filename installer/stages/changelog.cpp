// The changelog request.
#include "installer/stages/changelog.h"

namespace quor::shared::setup::web {

GetChangelog::GetChangelog(const ControllerContext& environment, PipelineContext& context,
                           const RunControl& run, const AppSettings& primary)
    : StageBase(environment, context, run), primary_(primary) {}

std::optional<Changelog> GetChangelog::Run(const appcore::ApplicationVersion& from) {
  return RunBody([this, from] { return Fetch(from); }, std::optional<Changelog>());
}

std::optional<Changelog> GetChangelog::Fetch(const appcore::ApplicationVersion& /*from*/) {
  return Changelog();
}

}  // namespace quor::shared::setup::web
