// The welcome page with the real window controller: no frame shows it before the pipeline's slot;
// a path update is copied into the page's field and announced once, and the controller's answer
// clears the flag, so idle frames post nothing.
#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>

#include "appcore/framework/event_bus.h"
#include "appcore/graphics/element_tree_view.h"
#include "installer/pages/window_view_events.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/tests/controller_context_fixture.h"
#include "installer/startup/tests/scoped_config.h"
#include "installer/window/tests/headless_window_gui.h"
#include "installer/window/tests/window_test_support.h"
#include "installer/window/window_controller.h"

namespace quor::shared::setup::web::installer {
namespace {

namespace Signal = WindowViewEvents::Signal;

// The window's configuration, the headless window and the controller over them; Frame() draws
// one frame and runs what it posted.
class WelcomePageControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gui);
    f.context.gui.emplace(ControllerGuiPart{*gui, resources});
    controller.emplace(&f.context);
  }

  void Frame() {
    gui->Interface().NewFrame();
    controller->OnFrame();
    gui->Interface().Render();
    f.Drain();
  }

  web::testing::ScopedConfig config{window_testing::WindowConfig()};
  int shown = 0;
  int iconified = 0;
  std::optional<appcore::GUIContext> gui = testing::HeadlessWindowGui(shown, iconified);
  testing::NoResources resources;
  web::testing::ControllerContextFixture f;
  std::optional<WindowController> controller;
};

TEST_F(WelcomePageControllerTest, APathUpdateIsCopiedOnceOverAHundredIdleFrames) {
  int copies = 0;
  appcore::ScopedConnections watch(f.bus);
  appcore::Subscribe<Signal::InstallPathBufferUpdated>(
      watch, [&](const Signal::InstallPathBufferUpdated&) { ++copies; });
  appcore::Emit(f.bus, UI::Slot::Welcome{});
  ASSERT_EQ(controller->Model().PageState, PageState::Welcome);
  // Whatever the configuration's start left to copy is copied first.
  for (int i = 0; i < 3; ++i) Frame();
  copies = 0;

  appcore::Emit(f.bus, Signal::SetInstallPath{"/opt/elsewhere"});
  ASSERT_TRUE(controller->Model().InstallPathChanged);
  for (int i = 0; i < 100; ++i) Frame();
  EXPECT_EQ(copies, 1);
  EXPECT_FALSE(controller->Model().InstallPathChanged);
  // The controller shows the configured options and never the protection one.
  const appcore::ElementTreeView tree(gui->Root());
  EXPECT_NE(tree.FindByPath("/Installer/**/CheckBoxAutoStart"), nullptr);
  EXPECT_FALSE(controller->Model().DrawSetupDefender);
  EXPECT_EQ(tree.FindByPath("/Installer/**/CheckBoxSetupDefender"), nullptr);
}

// Until the pipeline publishes a page the window draws the checking page: no frame holds the
// welcome page's path, its warning or its install button, whatever the configuration filled in.
// The welcome page comes with its slot, after the preferences the environment check sends.
TEST_F(WelcomePageControllerTest, NoFrameShowsTheWelcomePageBeforeThePipelinePublishesIt) {
  // The element tree keeps what any frame drew, so the checks below cover every frame so far.
  const auto shows = [&](const char* name) {
    return appcore::ElementTreeView(gui->Root()).FindByPath(std::string("/Installer/**/") + name) !=
           nullptr;
  };
  EXPECT_EQ(controller->Model().PageState, PageState::CheckEnvironment);
  for (int i = 0; i < 5; ++i) Frame();
  appcore::Emit(f.bus, UI::Slot::CheckEnvironment{});
  for (int i = 0; i < 5; ++i) Frame();
  for (const char* name : {"InstallButton", "InstallPath", "DangerExclamationButton",
                           "DangerCloudInfo", "WelcomeText"}) {
    EXPECT_FALSE(shows(name)) << name;
  }

  appcore::Emit(f.bus, UI::Signal::SetPreferences{"/opt", {}});
  appcore::Emit(f.bus, UI::Slot::Welcome{});
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_TRUE(shows("InstallButton"));
  EXPECT_TRUE(shows("InstallPath"));
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
