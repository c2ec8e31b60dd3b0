// The stage types of the three pipelines that have no stage class of their own: each pipeline's
// stage list names them, and they give the stages their identities and their names in the log.
#pragma once

namespace quor::shared::setup::web::installer {

namespace InstallStages {
struct CreateBaseControllersStage {};
struct PrepareExitActionStage {};
struct AnalyzeLogStage {};
struct Elevate {};
struct CheckOSSupportStage {};
struct OSSupportMaybe {};
struct AlreadyInstalled {};
struct Welcome {};
struct LockUpdate {};
struct Finish {};
struct Fail {};
struct End {};
struct CloseApp {};
}  // namespace InstallStages

namespace UpdateStages {
struct CreateBaseControllersStage {};
struct PrepareExitActionStage {};
struct AfterCheckEnvironment {};
struct Update {};
struct SetUpdateParams {};
struct Elevate {};
struct LockUpdate {};
struct Finish {};
struct Fail {};
struct End {};
struct CloseApp {};
}  // namespace UpdateStages

namespace UiTestingStages {
struct CreateBaseControllersStage {};
struct PrepareExitActionStage {};
struct ShowPageStage {};
struct End {};
struct CloseApp {};
}  // namespace UiTestingStages

}  // namespace quor::shared::setup::web::installer
