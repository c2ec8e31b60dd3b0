// The window controller needs the GUI part of the context, keeps the kind it was made with, draws
// its view in every frame, and asks for frames only through its ticker while nothing changes.
#include "installer/window/window_controller.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "appcore/framework/events.h"
#include "appcore/framework/task_queue.h"
#include "appcore/framework/tests/support/manual_task_clock.h"
#include "appcore/graphics/animation_frames.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element_tree_view.h"
#include "core/text/tests/support/eventually.h"
#include "installer/pages/window_view_events.h"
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

namespace View = WindowViewEvents::Signal;

// The window's configuration, the headless GUI part and the controller's context, whose clock
// moves only when the test moves it; `redraws` counts the redraw events on the bus.
class HeadlessWindowControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gui);
    f.context.gui.emplace(ControllerGuiPart{*gui, resources});
    f.context.clock = &clock;
    appcore::Subscribe<appcore::Events::System::RedrawUiEvent>(
        watch, [&](const appcore::Events::System::RedrawUiEvent&) { ++redraws; });
  }

  // One frame of the controller's view as the application draws it, then the logic queue
  // drained: how many frames it asked for (redraw events, and the GUI's request of another
  // frame).
  int Frame(WindowController& controller) {
    const int before = redraws;
    gui->Interface().NewFrame();
    controller.OnFrame();
    bool again = !gui->Interface().Render();
    again = gui->TakeRedrawRequest() || again;
    f.Drain();
    return redraws - before + (again ? 1 : 0);
  }

  web::testing::ScopedConfig config{window_testing::WindowConfig()};
  int shown = 0;
  int iconified = 0;
  std::optional<appcore::GUIContext> gui = testing::HeadlessWindowGui(shown, iconified);
  testing::NoResources resources;
  appcore::testing::ManualTaskClock clock;
  ControllerContextFixture f;
  appcore::ScopedConnections watch{f.bus};
  int redraws = 0;
};

TEST_F(HeadlessWindowControllerTest, DrawsTheWindowFrameAndShowsTheOsWindowOnItsFirstFrame) {
  f.context.kind = kUiTesting;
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

// The ticker asks for frames only while a frame animates (what moves with time alone): not on
// an idle welcome page, nor on a page that waits on running work, whose changes each ask for
// their own frame; each of its runs is one redraw request, and none come after it stops.
TEST_F(HeadlessWindowControllerTest, TheTickerRunsOnlyWhileAFrameAnimates) {
  auto controller = std::make_unique<WindowController>(&f.context);
  const auto frame = [&](bool animated) {
    gui->Interface().NewFrame();
    if (animated) appcore::ui::NoteAnimatedFrame();
    controller->OnFrame();
    gui->Interface().Render();
    gui->TakeRedrawRequest();
    f.Drain();
  };
  EXPECT_EQ(controller->Ticker(), nullptr) << "no frame has animated yet";
  appcore::Emit(f.bus, UI::Slot::Welcome{});
  for (int i = 0; i < 5; ++i) frame(false);
  ASSERT_EQ(controller->Model().PageState, PageState::Welcome);
  EXPECT_EQ(controller->Ticker(), nullptr) << "an idle welcome page asks for no frames";

  // The pages of running work, held with nothing reported: no ticker, and the frames drawn ask
  // for no other.
  for (const auto& enter : std::initializer_list<std::function<void()>>{
           [&] { appcore::Emit(f.bus, UI::Slot::CheckEnvironment{}); },
           [&] { appcore::Emit(f.bus, UI::Slot::Download{}); },
           [&] { appcore::Emit(f.bus, UI::Slot::Setup{}); },
           [&] { appcore::Emit(f.bus, UI::Slot::Analyze{}); }}) {
    enter();
    ASSERT_TRUE(testing_support::Eventually([&] { return Frame(*controller) == 0; }))
        << "the frames never settle";
    EXPECT_EQ(controller->Ticker(), nullptr) << static_cast<int>(controller->Model().PageState);
    redraws = 0;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Frame(*controller), 0);
    f.Drain();
    EXPECT_EQ(redraws, 0);
  }
  // A report of progress asks for one frame, without a ticker.
  redraws = 0;
  appcore::Emit(f.bus, status::Progress{12});
  f.Drain();
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(Frame(*controller), 0);
  EXPECT_EQ(controller->Ticker(), nullptr);

  frame(true);
  const std::shared_ptr<appcore::task_queue::ITask> ticker = controller->Ticker();
  ASSERT_NE(ticker, nullptr);
  frame(true);
  EXPECT_EQ(controller->Ticker(), ticker) << "one ticker for all the animated frames";
  redraws = 0;
  for (int run = 1; run <= 3; ++run) {
    (*ticker)();
    f.Drain();
    EXPECT_EQ(redraws, run);
  }

  frame(false);
  EXPECT_EQ(controller->Ticker(), nullptr);
  EXPECT_TRUE(ticker->IsFinished());
  redraws = 0;
  f.Drain();
  EXPECT_EQ(redraws, 0);

  // Destruction stops a running ticker.
  frame(true);
  const std::shared_ptr<appcore::task_queue::ITask> last = controller->Ticker();
  ASSERT_NE(last, nullptr);
  controller.reset();
  EXPECT_TRUE(last->IsFinished());
}

// An open popup (the language list on the welcome page, the cancel question on a page of running
// work) asks for no frame of its own once it has settled: each period of the ticker's clock
// brings one redraw, and the frame drawn for it asks for no other; without a ticker no frame
// asks for another.
TEST_F(HeadlessWindowControllerTest, AnOpenPopupAsksForNoFrameBeyondTheTicker) {
  WindowController controller(&f.context);
  const auto only_ticks = [&] {
    // Opening takes some frames (the popup fits itself, its fade follows the frames' time);
    // then a frame asks for none. The limit only ends a hang.
    ASSERT_TRUE(testing_support::Eventually([&] { return Frame(controller) == 0; }))
        << "the frames never settle";
    const auto ticker =
        std::dynamic_pointer_cast<appcore::task_queue::PeriodicTask>(controller.Ticker());
    for (int period = 0; period < 5; ++period) {
      if (ticker) {
        const int before = redraws;
        clock.Advance(ticker->DueTime() - clock.Now());
        f.Drain();
        EXPECT_EQ(redraws - before, 1) << "one redraw a period";
      }
      EXPECT_EQ(Frame(controller), 0) << "a frame asked for another";
    }
  };

  // The language button, clicked through the library's input.
  appcore::Emit(f.bus, UI::Slot::Welcome{});
  for (int i = 0; i < 3; ++i) Frame(controller);
  ASSERT_EQ(controller.Model().PageState, PageState::Welcome);
  const appcore::Element* button =
      appcore::ElementTreeView(gui->Root()).FindByPath("/**/FormTopControlsButtons/LanguageButton");
  ASSERT_NE(button, nullptr);
  const appcore::ui::ElementState* state = appcore::ui::FindElementState(*button);
  ASSERT_TRUE(state != nullptr && state->globalPosition && state->size);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(state->globalPosition->x + state->size->x / 2,
                       state->globalPosition->y + state->size->y / 2);
  Frame(controller);
  io.MouseDown[0] = true;
  Frame(controller);
  io.MouseDown[0] = false;
  Frame(controller);
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  const auto language_list_open = [&] {
    return appcore::ElementTreeView(gui->Root()).FindByPath("/**/popup#Lang/CloseButtonChild") !=
           nullptr;
  };
  for (int frames = 0; !language_list_open(); ++frames) {
    ASSERT_LT(frames, 30) << "the language list did not open";
    Frame(controller);
  }
  ASSERT_NO_FATAL_FAILURE(only_ticks());

  appcore::Emit(f.bus, UI::Slot::Download{});  // a page of running work
  appcore::Emit(f.bus, View::CancelInstallClicked{});
  ASSERT_TRUE(controller.Model().CancelPopupOpen);
  ASSERT_NO_FATAL_FAILURE(only_ticks());
  EXPECT_EQ(controller.Ticker(), nullptr);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
