// The window controller needs the GUI part of the context and keeps the kind it was made with.
#include "installer/window/window_controller.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "appcore/framework/resource_manager.h"
#include "appcore/graphics/font_atlas.h"
#include "appcore/graphics/graphics_device_null.h"
#include "appcore/graphics/gui_context_null.h"
#include "appcore/graphics/imgui_context.h"
#include "appcore/graphics/window_null.h"
#include "installer/startup/tests/controller_context_fixture.h"
#include "installer/startup/tests/scoped_config.h"
#include "installer/window/tests/window_test_support.h"

namespace quor::shared::setup::web::installer {
namespace {

using testing::ControllerContextFixture;

struct NoResources final : appcore::IResourceManager {
  std::span<const unsigned char> GetData(std::wstring_view) override { return {}; }
};

TEST(WindowControllerTest, AContextWithoutAGuiPartIsRefusedBeforeAnySubscription) {
  testing::ScopedConfig config(window_testing::WindowConfig());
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
  testing::ScopedConfig config(window_testing::WindowConfig());
  std::optional<appcore::GUIContext> gui = appcore::GuiContextNull::Create({});
  ASSERT_TRUE(gui);
  NoResources resources;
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

// ---- the least view ---------------------------------------------------------------------------

namespace quor::shared::setup::web::installer {
namespace {

// A window without a window system that counts how often the view shows it.
class CountingWindow final : public appcore::WindowNull {
 public:
  explicit CountingWindow(int& shown) : shown_(shown) {}
  void ShowAndFocus(Handle) override { ++shown_; }

 private:
  int& shown_;
};

// The headless GUI context of GuiContextNull, around the counting window.
std::optional<appcore::GUIContext> HeadlessGui(int& shown) {
  auto window = std::make_unique<CountingWindow>(shown);
  auto device = appcore::GraphicsDeviceNull::Create(*window);
  auto fonts = appcore::ImGuiFontContext::Create();
  if (fonts == nullptr) return std::nullopt;
  appcore::IFontAtlas* atlas = fonts->GetAtlas(fonts->CreateAtlas(0));
  atlas->Update();
  auto ui = appcore::ImGuiContextNull::Create(*fonts, *atlas);
  ui->Setup();
  return std::optional<appcore::GUIContext>(
      std::in_place,
      appcore::GUIContextBackend{appcore::WindowBackendType::kNone,
                                 appcore::GraphicsBackendType::kNone,
                                 appcore::RenderingType::kSoftware},
      std::move(window), std::move(device), std::move(fonts),
      std::make_unique<appcore::InterfaceTestContextNull>(), std::move(ui),
      std::make_unique<appcore::ImGuiPlatformNull>(), std::make_unique<appcore::ImGuiRenderNull>(),
      std::make_unique<appcore::TextClipboardNull>(), std::make_unique<appcore::Element>("/"));
}

TEST(WindowControllerTest, DrawsOneInstallerWindowAndShowsTheOsWindowOnItsFirstFrame) {
  testing::ScopedConfig config(window_testing::WindowConfig());
  int shown = 0;
  std::optional<appcore::GUIContext> gui = HeadlessGui(shown);
  ASSERT_TRUE(gui);
  NoResources resources;
  ControllerContextFixture f;
  f.context.gui.emplace(ControllerGuiPart{*gui, resources});
  WindowController controller(&f.context);
  // Outside a frame there is nothing to draw into: nothing happens.
  controller.OnFrame();
  EXPECT_EQ(gui->Root().FindChild("Installer"), nullptr);
  EXPECT_EQ(shown, 0);
  for (int frame = 0; frame < 3; ++frame) {
    gui->Interface().NewFrame();
    controller.OnFrame();
    const ImGuiWindow* window = ImGui::FindWindowByName("Installer");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Size.x, 640.0f);
    EXPECT_EQ(window->Size.y, 560.0f);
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
    EXPECT_EQ(shown, 1) << "frame " << frame;
  }
  EXPECT_EQ(gui->Root().ChildCount(), 1u);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
