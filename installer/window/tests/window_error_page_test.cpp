// The error page through the window's own view: the catalogue's text with its links drawn by the
// link control, the technical text as plain text, and a click on the "proxy" link.
#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>

#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element_tree_view.h"
#include "appcore/graphics/imgui_context.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/tests/controller_context_fixture.h"
#include "installer/startup/tests/scoped_config.h"
#include "installer/window/tests/headless_window_gui.h"
#include "installer/window/tests/window_test_support.h"
#include "installer/window/window_controller.h"

namespace quor::shared::setup::web::installer {
namespace {

class WindowErrorPageTest : public ::testing::Test {
 protected:
  static ParseConfig Config() {
    ParseConfig config = window_testing::WindowConfig();
    config.WebSetupSettings.ErrorsInfo[22] = ErrorDescription{
        std::nullopt, std::nullopt, L"Проверьте [прокси](proxy) и [сайт](Proxy)", std::nullopt};
    return config;
  }

  void SetUp() override {
    ASSERT_TRUE(gui_);
    ImGui::SetCurrentContext(
        dynamic_cast<appcore::ImGuiContextZozi&>(gui_->Interface()).LibraryContext());
    f_.context.gui.emplace(ControllerGuiPart{*gui_, resources_});
    controller_.emplace(&f_.context);
  }

  void RunFrame() {
    gui_->Interface().NewFrame();
    controller_->OnFrame();
    gui_->Interface().Render();
  }

  appcore::Element* Find(const std::string& path) {
    const appcore::ElementTreeView tree(gui_->Root());
    return tree.FindByPath("/Installer/**/" + path);
  }

  web::testing::ScopedConfig config_{Config()};
  int shown_ = 0;
  int iconified_ = 0;
  std::optional<appcore::GUIContext> gui_ = testing::HeadlessWindowGui(shown_, iconified_);
  testing::NoResources resources_;
  web::testing::ControllerContextFixture f_;
  std::optional<WindowController> controller_;
};

TEST_F(WindowErrorPageTest, TheTextsLinksAreLiveAndTheToolOutputIsNot) {
  appcore::Emit(
      f_.bus, UI::Slot::Fail{ErrorInfo{ErrorTypes::SetupFailed, "rpm: [details](proxy)", "", {}}});
  RunFrame();
  ASSERT_NE(Find("ErrorText"), nullptr);
  EXPECT_NE(Find("ErrorText/link_0"), nullptr);
  EXPECT_NE(Find("ErrorText/link_1"), nullptr);
  EXPECT_EQ(Find("ErrorText/link_2"), nullptr) << "the technical text made a link";
  ASSERT_NE(Find("ErrorDetails"), nullptr);
  EXPECT_EQ(Find("ErrorDetails/link_0"), nullptr);

  // A click on the second link ("Proxy": keys compare exactly) does nothing; on the first the
  // proxy menu opens where the pointer is.
  const auto click = [&](const std::string& path) {
    appcore::Element* link = Find(path);
    ASSERT_NE(link, nullptr) << path;
    const appcore::ui::ElementState& state = appcore::ui::ControlStateMap::TryEmplace(*link);
    ASSERT_TRUE(state.globalPosition && state.size) << path;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(state.globalPosition->x + state.size->x / 2,
                         state.globalPosition->y + state.size->y / 2);
    RunFrame();
    io.MouseDown[0] = true;
    RunFrame();
    io.MouseDown[0] = false;
    RunFrame();
  };
  click("ErrorText/link_1");
  EXPECT_FALSE(controller_->Model().ProxyMenuOpenRequest);
  click("ErrorText/link_0");
  EXPECT_TRUE(controller_->Model().ProxyMenuOpenRequest);
  const ImVec2 pointer = ImGui::GetIO().MousePos;
  EXPECT_EQ(controller_->Model().ProxyMenuAnchor, (std::pair<float, float>{pointer.x, pointer.y}));
  EXPECT_EQ(controller_->Model().ProxyOption, 2);
  ImGui::GetIO().MousePos = ImVec2(-1, -1);
}

// The text's region, which fills the height it is given, ends above the retry button: a region
// over the button would take its clicks.
TEST_F(WindowErrorPageTest, TheTextEndsAboveTheRetryButton) {
  appcore::Emit(
      f_.bus, UI::Slot::Fail{ErrorInfo{ErrorTypes::SetupFailed, "rpm: [details](proxy)", "", {}}});
  RunFrame();
  appcore::Element* text = Find("ErrorText");
  appcore::Element* retry = Find("RetryButton");
  ASSERT_NE(text, nullptr);
  ASSERT_NE(retry, nullptr);
  const appcore::ui::ElementState& text_state = appcore::ui::ControlStateMap::TryEmplace(*text);
  const appcore::ui::ElementState& retry_state = appcore::ui::ControlStateMap::TryEmplace(*retry);
  ASSERT_TRUE(text_state.globalPosition && text_state.size);
  ASSERT_TRUE(retry_state.globalPosition && retry_state.size);
  EXPECT_GT(retry_state.size->y, 0);
  EXPECT_LE(text_state.globalPosition->y + text_state.size->y, retry_state.globalPosition->y);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
