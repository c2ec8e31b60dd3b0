// The welcome page with the real window controller: a path update is copied into the page's field
// and announced once, and the controller's answer clears the flag, so idle frames post nothing.
#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>

#include "appcore/framework/event_bus.h"
#include "appcore/graphics/element_tree_view.h"
#include "installer/pages/window_view_events.h"
#include "installer/startup/tests/controller_context_fixture.h"
#include "installer/startup/tests/scoped_config.h"
#include "installer/window/tests/headless_window_gui.h"
#include "installer/window/tests/window_test_support.h"
#include "installer/window/window_controller.h"

namespace quor::shared::setup::web::installer {
namespace {

namespace Signal = WindowViewEvents::Signal;

TEST(WelcomePageControllerTest, APathUpdateIsCopiedOnceOverAHundredIdleFrames) {
  web::testing::ScopedConfig config(window_testing::WindowConfig());
  int shown = 0;
  int iconified = 0;
  std::optional<appcore::GUIContext> gui = testing::HeadlessWindowGui(shown, iconified);
  ASSERT_TRUE(gui);
  testing::NoResources resources;
  web::testing::ControllerContextFixture f;
  f.context.gui.emplace(ControllerGuiPart{*gui, resources});
  WindowController controller(&f.context);
  int copies = 0;
  appcore::ScopedConnections watch(f.bus);
  appcore::Subscribe<Signal::InstallPathBufferUpdated>(
      watch, [&](const Signal::InstallPathBufferUpdated&) { ++copies; });
  const auto frame = [&] {
    gui->Interface().NewFrame();
    controller.OnFrame();
    gui->Interface().Render();
    f.Drain();
  };
  ASSERT_EQ(controller.Model().PageState, PageState::Welcome);
  // Whatever the configuration's start left to copy is copied first.
  for (int i = 0; i < 3; ++i) frame();
  copies = 0;

  appcore::Emit(f.bus, Signal::SetInstallPath{"/opt/elsewhere"});
  ASSERT_TRUE(controller.Model().InstallPathChanged);
  for (int i = 0; i < 100; ++i) frame();
  EXPECT_EQ(copies, 1);
  EXPECT_FALSE(controller.Model().InstallPathChanged);
  // The controller shows the configured options and never the protection one.
  const appcore::ElementTreeView tree(gui->Root());
  EXPECT_NE(tree.FindByPath("/Installer/**/CheckBoxAutoStart"), nullptr);
  EXPECT_FALSE(controller.Model().DrawSetupDefender);
  EXPECT_EQ(tree.FindByPath("/Installer/**/CheckBoxSetupDefender"), nullptr);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
