// Each pipeline controller names its pipeline and starts it from the logic queue, never from
// inside its constructor.
#include "installer/pipeline/pipeline_controllers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "appcore/framework/tests/framework_test_support.h"
#include "installer/startup/tests/controller_context_fixture.h"

namespace quor::shared::setup::web::installer {
namespace {

using testing::ControllerContextFixture;

// Each controller is built on a context of its own and looked at twice. Right after construction
// the line with the stage count must be in the log and no exit code may exist; after the queue is
// drained, stage 0 must have run exactly once.
class PipelineControllersTest : public appcore::testing::LogCaptureTest {};

TEST_F(PipelineControllersTest, EachControllerAnnouncesItsPipelineAndStartsItFromTheQueue) {
  struct Case {
    // Hands back the common interface, so one loop can build the three controller classes in turn.
    std::function<std::unique_ptr<appcore::IController>(ControllerContext*)> make;
    std::wstring line;
    // Each waits for its window: the installer's and the updater's pages, the page on show.
    std::vector<std::int32_t> exits;
  };
  const Case cases[] = {
      {[](ControllerContext* c) { return std::make_unique<InstallerPipelineController>(c); },
       L"INFO <InstallerPipelineController::InstallerPipelineController> Pipeline "
       L"InstallerPipeline with 24 stages",
       {}},
      {[](ControllerContext* c) { return std::make_unique<UpdaterPipelineController>(c); },
       L"INFO <UpdaterPipelineController::UpdaterPipelineController> Pipeline UpdaterPipeline "
       L"with 19 stages",
       {}},
      {[](ControllerContext* c) { return std::make_unique<UiTestingPipelineController>(c); },
       L"INFO <UiTestingPipelineController::UiTestingPipelineController> Pipeline "
       L"UiTestingPipeline with 5 stages",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The fixture's log is shared by the cases, and "Do stage 0" is counted below without a
    // pipeline name, so lines left by the case before would be counted too.
    Log().Clear();
    ControllerContextFixture f;
    std::unique_ptr<appcore::IController> controller = c.make(&f.context);
    EXPECT_EQ(Log().Count(c.line), 1u);
    EXPECT_TRUE(f.exit_codes.empty()) << "the exit must wait for the logic queue";
    f.Drain();
    EXPECT_EQ(Log().Count(L"Do stage 0"), 1u);
    // Empty for these pipelines: draining the queue starts them but must not bring them to an
    // exit.
    EXPECT_EQ(f.exit_codes, c.exits);
  }
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
