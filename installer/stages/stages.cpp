// The stage classes: each runner hands its body to the stage runner. The bodies are not built
// yet: each reports success.
#include "installer/stages/stages.h"

namespace quor::shared::setup::web {

bool CheckEnvironmentStage::Run(bool noPause) {
  return RunBody([this, noPause] { return Do(noPause); }, false);
}
bool CheckEnvironmentStage::Do(bool /*noPause*/) { return true; }

bool DownloadStage::Run() {
  return RunBody([this] { return Do(); }, false);
}
bool DownloadStage::Do() { return true; }

bool SetupStage::Run() {
  return RunBody([this] { return Do(); }, false);
}
bool SetupStage::Do() { return true; }

bool AnalyzeLogStage::Run() {
  RunBody([this] { return Do(); }, false);
  return true;
}
bool AnalyzeLogStage::Do() { return true; }

bool RecoveryStage::Run() {
  RunBody([this] { return Do(); }, false);
  return true;
}
bool RecoveryStage::Do() { return true; }

bool OfflineArchiveStage::Run() {
  RunBody([this] { return Do(); }, false);
  return true;
}
bool OfflineArchiveStage::Do() { return true; }

bool CreateArchiveStage::Run() {
  return RunBody([this] { return Do(); }, false);
}
bool CreateArchiveStage::Do() { return true; }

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
