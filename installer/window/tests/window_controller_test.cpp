// The window controller needs the GUI part of the context, keeps the kind it was made with, and
// draws its view in every frame.
#include "installer/window/window_controller.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "appcore/framework/events.h"
#include "appcore/framework/task_queue.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/tests/controller_context_fixture.h"
#include "installer/startup/tests/scoped_config.h"
#include "installer/window/tests/headless_window_gui.h"
#include "installer/window/tests/window_test_support.h"

namespace quor::shared::setup::web::installer {
namespace {

using web::testing::ControllerContextFixture;

TEST(WindowControllerTest, AContextWithoutAGuiPartIsRefusedBeforeAnySubscription) {
  web::testing::ScopedConfig config(window_testing::WindowConfig());
  ControllerContextFixture f;
  try {
    WindowController controller(&f.context);
    FAIL() << "made a window controller without a window";
  } catch (const std::bad_optional_access& e) {
    EXPECT_NE(std::string(e.what()).find("GUI part"), std::string::npos) << e.what();
  }
  // Nothing was left connected: the bus has no handler of the pipeline's or the view's events.
  EXPECT_FALSE(f.bus.IsConnected(0, appcore::TypeId<UI::Slot::UiTesting>()));
  EXPECT_FALSE(f.bus.IsConnected(0, appcore::TypeId<UI::Slot::Fail>()));
  EXPECT_THROW(WindowController(nullptr), std::invalid_argument);
}

TEST(WindowControllerTest, KeepsTheKindItWasMadeWith) {
  web::testing::ScopedConfig config(window_testing::WindowConfig());
  std::optional<appcore::GUIContext> gui = appcore::GuiContextNull::Create({});
  ASSERT_TRUE(gui);
  testing::NoResources resources;
  ControllerContextFixture f;
  f.context.gui.emplace(ControllerGuiPart{*gui, resources});
  for (const std::int32_t kind : {kWindowedInstall, kWindowedUpdate, kUiTesting}) {
    f.context.kind = kind;
    WindowController controller(&f.context);
    f.context.kind = kNoWindow;
    EXPECT_EQ(controller.Kind(), kind);
    EXPECT_EQ(controller.Model().RunKind, kind);
  }
}

}  // namespace
}  // namespace quor::shared::setup::web::installer

// ---- the view it makes -------------------------------------------------------------------------

namespace quor::shared::setup::web::installer {
namespace {

TEST(WindowControllerTest, DrawsTheWindowFrameAndShowsTheOsWindowOnItsFirstFrame) {
  web::testing::ScopedConfig config(window_testing::WindowConfig());
  int shown = 0;
  int iconified = 0;
  std::optional<appcore::GUIContext> gui = testing::HeadlessWindowGui(shown, iconified);
  ASSERT_TRUE(gui);
  testing::NoResources resources;
  ControllerContextFixture f;
  f.context.kind = kUiTesting;
  f.context.gui.emplace(ControllerGuiPart{*gui, resources});
  WindowController controller(&f.context);
  EXPECT_EQ(controller.Model().RunKind, kUiTesting);
  EXPECT_EQ(controller.Model().Bus, &f.bus);
  // Outside a frame there is nothing to draw into: nothing happens.
  controller.OnFrame();
  EXPECT_EQ(gui->Root().FindChild("Installer"), nullptr);
  EXPECT_EQ(shown, 0);
  for (int frame = 0; frame < 3; ++frame) {
    gui->Interface().NewFrame();
    controller.OnFrame();
    const ImGuiWindow* window = ImGui::FindWindowByName("Installer");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Pos.x, 0.0f);
    EXPECT_EQ(window->Pos.y, 0.0f);
    // The only top-level window the view opens (ImGui's own fallback window aside).
    int visible = 0;
    for (const ImGuiWindow* w : GImGui->Windows) {
      if (w->Active && (w->Flags & ImGuiWindowFlags_ChildWindow) == 0 && !w->IsFallbackWindow) {
        ++visible;
      }
    }
    EXPECT_EQ(visible, 1);
    const appcore::Element* element = gui->Root().FindChild("Installer");
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->Frame(), static_cast<std::uint64_t>(ImGui::GetFrameCount()));
    gui->Interface().Render();
  }
  EXPECT_EQ(gui->Root().ChildCount(), 1u);
}

// The ticker asks for frames only while the window animates: on the pages of running work, not
// on an idle welcome page; each of its runs is one redraw request, and none come after it stops.
TEST(WindowControllerTest, TheTickerRunsOnlyWhileThePageFollowsRunningWork) {
  web::testing::ScopedConfig config(window_testing::WindowConfig());
  int shown = 0;
  int iconified = 0;
  std::optional<appcore::GUIContext> gui = testing::HeadlessWindowGui(shown, iconified);
  ASSERT_TRUE(gui);
  testing::NoResources resources;
  ControllerContextFixture f;
  f.context.gui.emplace(ControllerGuiPart{*gui, resources});
  int redraws = 0;
  appcore::ScopedConnections watch(f.bus);
  appcore::Subscribe<appcore::Events::System::RedrawUiEvent>(
      watch, [&](const appcore::Events::System::RedrawUiEvent&) { ++redraws; });
  auto controller = std::make_unique<WindowController>(&f.context);
  const auto frame = [&] {
    gui->Interface().NewFrame();
    controller->OnFrame();
    gui->Interface().Render();
    f.Drain();
  };
  EXPECT_EQ(controller->Ticker(), nullptr) << "no frame has animated yet";
  for (int i = 0; i < 5; ++i) frame();
  ASSERT_EQ(controller->Model().PageState, PageState::Welcome);
  EXPECT_EQ(controller->Ticker(), nullptr) << "an idle welcome page asks for no frames";

  appcore::Emit(f.bus, UI::Slot::Download{});
  frame();
  const std::shared_ptr<appcore::task_queue::ITask> ticker = controller->Ticker();
  ASSERT_NE(ticker, nullptr);
  frame();
  EXPECT_EQ(controller->Ticker(), ticker) << "one ticker for all the animated frames";
  redraws = 0;
  for (int run = 1; run <= 3; ++run) {
    (*ticker)();
    f.Drain();
    EXPECT_EQ(redraws, run);
  }

  appcore::Emit(f.bus, UI::Slot::Finish{});
  frame();
  EXPECT_EQ(controller->Ticker(), nullptr);
  EXPECT_TRUE(ticker->IsFinished());
  redraws = 0;
  f.Drain();
  EXPECT_EQ(redraws, 0);

  // Destruction stops a running ticker.
  appcore::Emit(f.bus, UI::Slot::Setup{});
  frame();
  const std::shared_ptr<appcore::task_queue::ITask> last = controller->Ticker();
  ASSERT_NE(last, nullptr);
  controller.reset();
  EXPECT_TRUE(last->IsFinished());
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
