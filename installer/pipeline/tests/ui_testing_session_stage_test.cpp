// Stage 0 makes the UI-testing session of a windowed run with gui_test: the driver's token is
// written, private, into the run's log folder, and never logged; without gui_test or a window
// there is none.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "appcore/framework/resource_manager.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "appcore/graphics/gui_context_null.h"
#include "core/text/encoding.h"
#include "core/text/tests/support/temp_dir.h"
#include "installer/pipeline/pipeline_controllers.h"
#include "installer/startup/parse_config.h"
#include "installer/startup/tests/controller_context_fixture.h"
#include "installer/startup/tests/scoped_config.h"

namespace quor::shared::setup::web::installer {
namespace {

using testing::ControllerContextFixture;

// Builds the pipeline with or without gui_test and a window, then looks on disk and in the log for
// the driver's token. Start fills the shared context and drains the controller's work, and
// TokenFiles searches the temporary folder that SetUp made the log path. The token's mode, its
// folder's mode and its absence from the log are checked on the files really written.
ParseConfig SessionStageConfig() {
  ParseConfig config;
  AppSettings app;
  app.InternalName = L"wexor";
  config.Apps.push_back(app);
  config.PrimaryIndex = 0;
  return config;
}

class NoSessionResources final : public appcore::IResourceManager {
 public:
  std::span<const unsigned char> GetData(std::wstring_view) override { return {}; }
};

class UiTestingSessionStageTest : public appcore::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    // Nobody listens there: the driver controller only keeps trying.
    ::setenv("QUOR_UITEST_DRIVER_PORT", "1", 1);
    f.options.log_path.value = Helper::FromNarrowPath(dir_.Path());
  }
  void TearDown() override {
    // The controller goes first because it was built on the fixture's context; the drain then runs
    // what is still queued before the worker ends.
    controller_.reset();
    f.Drain();
    f.worker.reset();
    ::unsetenv("QUOR_UITEST_DRIVER_PORT");
    LogCaptureTest::TearDown();
  }

  // Switches gui_test on but never off, so within one test a start without it must come before a
  // start with it. The window is set or removed on each call.
  void Start(bool gui_test, bool window) {
    if (gui_test) {
      f.options.gui_test.value = true;
      f.options.gui_test_app_id.value = L"org.example.установщик";
    }
    if (window) {
      f.context.gui.emplace(ControllerGuiPart{*gui_, resources_});
    } else {
      f.context.gui.reset();
    }
    controller_ = std::make_unique<UiTestingPipelineController>(&f.context);
    f.Drain();
  }

  // Every token file below the log folder.
  std::vector<std::filesystem::path> TokenFiles() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.Path())) {
      if (entry.path().filename() == "uitest.token") found.push_back(entry.path());
    }
    return found;
  }

  web::testing::ScopedConfig config_{SessionStageConfig()};
  testing_support::TempDir dir_{"quor-uitest-stage"};
  ControllerContextFixture f;
  std::optional<appcore::GUIContext> gui_ = appcore::GuiContextNull::Create({});
  NoSessionResources resources_;
  std::unique_ptr<UiTestingPipelineController> controller_;
};

TEST_F(UiTestingSessionStageTest, AWindowedRunWithGuiTestWritesThePrivateTokenAndNeverLogsIt) {
  Start(true, true);
  const std::vector<std::filesystem::path> tokens = TokenFiles();
  // Stops here unless there is exactly one token, since tokens[0] is used below, and prints the
  // captured log to show why.
  ASSERT_EQ(tokens.size(), 1u) << [this] {
    std::string lines;
    for (const auto& line : Log().Lines()) lines += ToUtf8(line.Tagged()) + "\n";
    return lines;
  }();
  struct stat file {};
  // lstat does not follow links, so a symlink in place of the token would fail the regular-file
  // check.
  ASSERT_EQ(::lstat(tokens[0].c_str(), &file), 0);
  EXPECT_TRUE(S_ISREG(file.st_mode));
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  struct stat folder {};
  ASSERT_EQ(::lstat(tokens[0].parent_path().c_str(), &folder), 0);
  // No bits for group or others: 0700 passes, while 0750 would leave 0050.
  EXPECT_EQ(folder.st_mode & 0077, 0u);
  const std::string token = dir_.Read(std::filesystem::relative(tokens[0], dir_.Path()).string());
  ASSERT_GE(token.size(), 64u);
  // Searches for the first 64 characters only, so anything after them in the file, such as a line
  // end, cannot hide a match.
  EXPECT_EQ(Log().Count(FromUtf8(token.substr(0, 64))), 0u);
  EXPECT_EQ(Log().Count(L"not available in this build"), 0u);
}

TEST_F(UiTestingSessionStageTest, WithoutGuiTestOrWithoutAWindowThereIsNoSession) {
  Start(false, true);
  EXPECT_TRUE(TokenFiles().empty());
  // Ends the first controller before Start changes the context; the assignment in Start would
  // build the new one while the old one still lived.
  controller_.reset();
  Start(true, false);
  EXPECT_TRUE(TokenFiles().empty());
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
