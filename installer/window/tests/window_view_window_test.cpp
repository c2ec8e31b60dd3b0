// The window view in a real window: an in-process GLFW window on the process's private Xvfb with
// openbox draws the frame in each colour theme around the welcome, progress, error and finish
// pages; each frame is read back before it is presented and compared with its reference picture.
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "appcore/framework/event_bus.h"
#include "appcore/framework/task_queue.h"
#include "appcore/graphics/font_resources.h"
#include "appcore/graphics/gl_entry_points.h"
#include "appcore/graphics/gui_context_factory.h"
#include "appcore/graphics/resource_manager_with_scale.h"
#include "appcore/graphics/screen_capture.h"
#include "appcore/graphics/tests/openbox_fixture.h"
#include "appcore/graphics/tests/support/reference_image.h"
#include "appcore/graphics/tests/window_support.h"
#include "appcore/graphics/tests/xvfb_fixture.h"
#include "appcore/graphics/viewport_window.h"
#include "core/text/tests/support/eventually.h"
#include "installer/startup/tests/scoped_config.h"
#include "installer/window/tests/headless_window_gui.h"
#include "installer/window/window_frame.h"
#include "installer/window/window_view.h"

namespace quor::shared::setup::web::installer {
namespace {

using std::chrono::milliseconds;

std::string ViewReference(const std::string& name) {
  return std::string(QUOR_INSTALLER_WINDOW_REFERENCES) + "/" + name + ".png";
}

ParseConfig WindowViewWindowConfig() {
  ParseConfig config;
  AppSettings app;
  app.InternalName = L"wexor";
  config.Apps.push_back(app);
  config.PrimaryIndex = 0;
  return config;
}

class WindowViewWindowTest : public appcore::test::OpenboxSuite<> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AssertScreenReady());
    appcore::ResetProcTablesForTesting();
    LastWindowTransparency() = true;
    appcore::GuiContextDescription description;
    description.title = "Installer";
    description.width = 676;
    description.height = 596;
    description.vsync = false;
    std::optional<appcore::GUIContext> made = appcore::GUIContextFactory::Create(
        description, {appcore::WindowBackendType::kGlfw, appcore::GraphicsBackendType::kOpenGl2,
                      appcore::RenderingType::kSoftware});
    ASSERT_TRUE(made.has_value());
    gui_.emplace(std::move(*made));
    appcore::FontResources fonts = appcore::GetBasicFontResources();
    const appcore::FontResources inter = appcore::GetInterFontResources();
    fonts.insert(fonts.end(), inter.begin(), inter.end());
    gui_->Interface().SetFontResources(fonts);
    view_.emplace(&bus_, SignalTarget{&queue_, &bus_}, &*gui_, &resources_, &model_);
  }

  void TearDown() override {
    view_.reset();
    gui_.reset();
    appcore::ResetProcTablesForTesting();
    LastWindowTransparency() = true;
  }

  // Draws until the fonts the frame asked for are built and two frames in a row were fresh.
  void Settle() {
    int fresh = 0;
    const auto end = std::chrono::steady_clock::now() + quor::testing_support::kHangLimit;
    while (fresh < 3 && std::chrono::steady_clock::now() < end) {
      gui_->Window().PollEvents();
      const bool drawn = appcore::window_testing::DrawFrame(*gui_, [&] { view_->Draw(); });
      const bool redraw = gui_->TakeRedrawRequest();
      fresh = drawn && !redraw ? fresh + 1 : 0;
    }
  }

  // One frame of the view, read back before it is presented.
  appcore::test::RgbaPicture Capture() {
    gui_->Window().PollEvents();
    gui_->Renderer().NewFrame();
    gui_->Platform().NewFrame();
    gui_->Interface().NewFrame();
    view_->Draw();
    gui_->Interface().Render();
    gui_->Device().BeginFrame({0.0f, 0.0f, 0.0f, 1.0f});
    gui_->Renderer().Render(gui_->Interface().GetDrawData());
    constexpr int kWidth = 640;
    constexpr int kHeight = 560;
    std::vector<std::uint32_t> rgba(static_cast<std::size_t>(kWidth) * kHeight, 0);
    appcore::ScreenCaptureData data{appcore::kMainViewportId, &appcore::FindCaptureViewport};
    const bool captured = appcore::ImGuiScreenCapture::ScreenCapture_Func(0, 0, 0, kWidth, kHeight,
                                                                          rgba.data(), &data);
    gui_->Device().PresentAndFlush();
    appcore::test::RgbaPicture picture{kWidth, kHeight, {}};
    if (!captured) return picture;
    picture.pixels.reserve(rgba.size() * 4);
    for (const std::uint32_t value : rgba) {
      for (int i = 0; i < 4; ++i) {
        picture.pixels.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
      }
    }
    return picture;
  }

  web::testing::ScopedConfig config_{WindowViewWindowConfig()};
  std::optional<appcore::GUIContext> gui_;
  testing::NoResources no_resources_;
  appcore::ResourceManagerWithScale resources_{no_resources_};
  appcore::EventBus bus_;
  appcore::task_queue::TaskQueueSystem queue_;
  WindowModel model_{&bus_};
  std::optional<WindowView> view_;
};

TEST_F(WindowViewWindowTest, EachThemeDrawsTheFrameAroundEachPageAsItsReference) {
  struct Page {
    const char* name;
    PageState state;
  };
  const Page pages[] = {{"welcome", PageState::Welcome},
                        {"progress", PageState::Download},
                        {"error", PageState::Fail},
                        {"finish", PageState::Finish}};
  const char* const themes[] = {"light", "large_dark", "purple", "morwent"};
  model_.WelcomeTitle = "Установка приложения";
  model_.Progress = 40;
  model_.ErrorPage = ErrorPage{"Не удалось установить приложение", nullptr};
  const appcore::test::PictureTolerance tolerance{.alpha = false};
  for (int theme = 0; theme < 4; ++theme) {
    for (const Page& page : pages) {
      model_.Theme = theme;
      model_.PageState = page.state;
      Settle();
      const appcore::test::RgbaPicture picture = Capture();
      ASSERT_FALSE(picture.pixels.empty());
      const std::string name = std::string("window_") + themes[theme] + "_" + page.name;
      EXPECT_TRUE(appcore::test::MatchesReference(picture, ViewReference(name), tolerance)) << name;
    }
  }
  // No compositor here: the window is opaque and shrank to its body.
  EXPECT_FALSE(LastWindowTransparency());
}

TEST_F(WindowViewWindowTest, TheFirstFrameLaysOutEveryRegionSoTheSecondNeedsNoNewGlyphs) {
  // The window starts where the desktop puts it and moves on its first frame: laid out at the old
  // place, that frame would clip every region away and leave their fonts for the next one.
  model_.WelcomeTitle = "Установка приложения";
  model_.PageState = PageState::Welcome;
  gui_->Window().PollEvents();
  EXPECT_FALSE(appcore::window_testing::DrawFrame(*gui_, [&] { view_->Draw(); }))
      << "the first frame builds the fonts it draws with";
  gui_->Window().PollEvents();
  EXPECT_TRUE(appcore::window_testing::DrawFrame(*gui_, [&] { view_->Draw(); }))
      << "the second frame found glyphs the first one did not ask for";
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
