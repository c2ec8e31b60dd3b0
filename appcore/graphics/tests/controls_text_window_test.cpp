// The text controls in a real window on the test's private Xvfb with openbox: the welcome page's
// licence line with its two links, a danger cloud with its close button and a row of check boxes
// are drawn as the reference pictures show them, and clicks by xdotool reach the link, the check
// box and the close button.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appcore/graphics/context_stack.h"
#include "appcore/graphics/controls_check_box.h"
#include "appcore/graphics/controls_info_cloud.h"
#include "appcore/graphics/controls_link.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/font_cache.h"
#include "appcore/graphics/font_resources.h"
#include "appcore/graphics/gui_context_factory.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/screen_capture.h"
#include "appcore/graphics/shapes.h"
#include "appcore/graphics/tests/gl_test_support.h"
#include "appcore/graphics/tests/openbox_fixture.h"
#include "appcore/graphics/tests/support/reference_image.h"
#include "appcore/graphics/tests/window_support.h"
#include "appcore/graphics/tests/xvfb_fixture.h"
#include "appcore/graphics/theme.h"
#include "appcore/graphics/viewport_window.h"
#include "core/text/tests/support/eventually.h"

// Xlib's macros clash with project names: it comes last.
#include <X11/Xlib.h>

namespace quor::appcore {
namespace {

using window_testing::DrawFrame;
using window_testing::RunTool;

// Handed to the factory in SetUp(), so both tests draw through this one backend. The reference
// pictures are compared with what it renders.
constexpr GUIContextBackend kSoftware{WindowBackendType::kGlfw, GraphicsBackendType::kOpenGl2,
                                      RenderingType::kSoftware};
// Cursor positions in Page() and the capture rectangles in the tests are fixed numbers that must
// stay inside this size: the cloud's capture, for example, ends at 50 + 530 = 580 across and 230 +
// 100 = 330 down.
constexpr int kWidth = 600;
constexpr int kHeight = 340;
const std::string kReferences = QUOR_SOURCE_DIR "/appcore/graphics/tests/references";

// A font drawn in Page() has to stand in the lists of both SetUp() and Built(); otherwise the
// tests could start before it is ready.
constexpr ui::FontDescription kInter14{"Inter", 14, 400, 1.0f};
constexpr ui::FontDescription kInter15{"Inter", 15, 400, 1.0f};
constexpr ui::FontDescription kInter16{"Inter", 16, 400, 1.0f};
constexpr ui::FontDescription kIcons{"QUOR_ICONS", 20, 400, 1.0f};

// The words in square brackets are shown as the link and the name in parentheses is what onLink
// receives. The links' elements are numbered from 0 in text order: link_0 gives "License", link_1
// gives "PersonalData".
constexpr std::string_view kLicence =
    "Нажимая «Установить», вы соглашаетесь с [лицензионным соглашением](License) и "
    "[обработкой персональных данных](PersonalData)";
constexpr std::string_view kWarning =
    "Папка не пуста: файлы в ней могут быть перезаписаны. Выберите пустую папку для установки.";

// Light colours in the spirit of the installer's theme.
const ui::Theme& WindowTheme() {
  // Built once and kept until the program ends, so the pointer that Page() puts on the context
  // stack in every frame stays valid.
  static const ui::Theme theme = [] {
    ui::Theme t;
    t.otherColors = {
        {"gradient_info_cloud_start_background-color", IM_COL32(232, 241, 255, 255)},
        {"gradient_info_cloud_end_background-color", IM_COL32(214, 229, 255, 255)},
        {"tip_info_background-color", IM_COL32(214, 229, 255, 255)},
        {"tip_info_border-color", IM_COL32(120, 160, 230, 255)},
        {"gradient_danger_cloud_start_background-color", IM_COL32(255, 236, 236, 255)},
        {"gradient_danger_cloud_end_background-color", IM_COL32(252, 205, 205, 255)},
        {"tip_danger_background-color", IM_COL32(252, 205, 205, 255)},
        {"tip_danger_border-color", IM_COL32(230, 90, 90, 255)},
    };
    t.backgroundColors = {{"background-color", IM_COL32(255, 255, 255, 255)},
                          {"danger_background-color", IM_COL32(255, 236, 236, 255)}};
    t.textColors = {{"text-color", IM_COL32(31, 35, 40, 255)}};
    t.iconColors = {{"label_icon-color", IM_COL32(90, 90, 100, 255)},
                    {"label_hover_icon-color", IM_COL32(30, 30, 40, 255)}};
    return t;
  }();
  return theme;
}

// Gives each test its own window and its own state. Body() redraws the whole page from that state,
// and the controls' callbacks change it, so a click shows its effect only through the frames that
// Pump() or Settle() draws.
class TextControlsWindowTest : public test::OpenboxSuite<> {
 protected:
  void SetUp() override {
    // A fatal failure inside a helper leaves only the helper; the macro also ends SetUp(), so no
    // window is attempted without a ready screen.
    ASSERT_NO_FATAL_FAILURE(AssertScreenReady());
    // Done on both sides of the context's life: here before the factory makes it, and in
    // TearDown() after it is destroyed.
    ResetProcTablesForTesting();
    GuiContextDescription description;
    description.title = "text controls";
    description.width = kWidth;
    description.height = kHeight;
    description.vsync = false;
    std::optional<GUIContext> made = GUIContextFactory::Create(description, kSoftware);
    ASSERT_TRUE(made.has_value());
    gui_.emplace(std::move(*made));
    FontResources fonts = GetBasicFontResources();
    const FontResources inter = GetInterFontResources();
    fonts.insert(fonts.end(), inter.begin(), inter.end());
    gui_->Interface().SetFontResources(fonts);
    ui::FontCache& cache = gui_->Interface().GetFontCache();
    for (const ui::FontDescription& font : {kInter14, kInter15, kInter16, kIcons}) {
      cache.Request(cache.Intern(font));
    }
    // The style belongs to the current ImGui context, so it can be set only after the factory has
    // made one. The window background lies behind the controls in the captures, so a change here
    // alters the pictures.
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(0.0f, 0.0f);
    style.WindowBorderSize = 0.0f;
    style.ChildBorderSize = 0.0f;
    style.Colors[ImGuiCol_WindowBg] = ImVec4(0.96f, 0.97f, 0.98f, 1.0f);
    IWindow& window = gui_->Window();
    window.ShowAndFocus(window.GetHandle());
    // Frames are drawn until the window is on the screen and the fonts are in the cache; the
    // tests' captures and clicks count on both.
    ASSERT_TRUE(Pump([&] { return Viewable() && Built(); }));
  }

  void TearDown() override {
    gui_.reset();
    ResetProcTablesForTesting();
  }

  bool Built() {
    ui::FontCache& cache = gui_->Interface().GetFontCache();
    for (const ui::FontDescription& font : {kInter14, kInter15, kInter16, kIcons}) {
      if (!cache.fonts.contains(font)) return false;
    }
    // Presence in the cache is not enough: while a rebuild is still pending the answer stays
    // false.
    return !gui_->Interface().NeedsFontRebuild();
  }

  bool Viewable() {
    return test::IsWindowViewable("", GetViewportNativeHandle(ImGui::GetMainViewport()));
  }

  // The page: the licence line at the top, two check boxes below it, the danger cloud above its
  // anchor at the bottom right.
  void Body() {
    // The page starts at the origin and fills the display, so cursor positions in Page() are also
    // positions in the main viewport. Both calls apply to the next window and must come before
    // Begin().
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("Page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    Page();
    ImGui::End();
  }

  void Page() {
    // These scopes last until Page() returns and cover every control below, which therefore finds
    // the font cache, the theme, the root element and the default font in place.
    ui::ContextStack<ui::FontCache>::Scope fonts(&gui_->Interface().GetFontCache());
    ui::ContextStack<ui::ThemeRef>::Scope theme(&WindowTheme());
    Element* root = &gui_->Root();
    ui::ScopedElementRoot scope(root);
    ui::ScopedFont font(kInter16);

    ImGui::SetCursorPos(ImVec2(20.0f, 20.0f));
    // The box spans 20 to 580 across and 20 to 64 down, within the licence capture of 10 to 590
    // and 10 to 64. The target is copied into a string, so links_ does not depend on the view
    // after the callback.
    ui::Link({.elementName = "Text",
              .text = kLicence,
              .size = ImVec2(560.0f, 44.0f),
              .font = kInter14,
              .letterSpacing = -0.0141f,
              .textColor = IM_COL32(80, 86, 96, 255),
              .linkColor = IM_COL32(20, 100, 220, 255),
              .hoverColor = IM_COL32(10, 60, 160, 255),
              .pressedColor = IM_COL32(10, 60, 160, 255),
              .onLink = [&](std::string_view target) { links_.emplace_back(target); }});

    const char* labels[] = {"Запустить после установки", "Создать ярлык на рабочем столе"};
    // The rows start at y = 90 and 90 + 32 = 122. With boxes 18 high the second ends at 140,
    // inside the capture, which runs from 84 to 148.
    for (int i = 0; i < 2; ++i) {
      ImGui::SetCursorPos(ImVec2(20.0f, 90.0f + 32.0f * static_cast<float>(i)));
      const auto checked_look = [] {
        ui::RectShape(
            {.size = ImVec2(18.0f, 18.0f),
             .rounding = 4.0f,
             .fillColor = IM_COL32(20, 100, 220, 255)},
            [] {
              // The tick is placed from the cursor inside the shape, and its offsets stay within
              // the 18 × 18 box. Adding ImVec2 values needs IMGUI_DEFINE_MATH_OPERATORS defined
              // before imgui.h is included.
              const ImVec2 at = ImGui::GetCursorPos();
              const ImVec2 tick[] = {at + ImVec2(4, 9), at + ImVec2(7, 12), at + ImVec2(13, 5)};
              ui::Polygon({.points = tick, .thickness = 2.0f, .outlineColor = IM_COL32_WHITE});
            });
      };
      const auto unchecked_look = [] {
        ui::RectShape({.size = ImVec2(18.0f, 18.0f),
                       .borderThickness = 1.5f,
                       .rounding = 4.0f,
                       .borderColor = IM_COL32(120, 126, 136, 255),
                       .fillColor = IM_COL32_WHITE},
                      {});
      };
      // The box reads its value through the pointer, and onActivate is what flips it. The row
      // number is captured by value, so each callback keeps its own.
      ui::CheckBox({.name = i == 0 ? "RunAfterInstall" : "CreateShortcut",
                    .checked = &checks_[i],
                    .onChecked = checked_look,
                    .onUnchecked = unchecked_look,
                    .onActivate = [&, i] { checks_[i] = !checks_[i]; },
                    .glyph = labels[i],
                    .glyphColor = IM_COL32(31, 35, 40, 255)});
    }

    // The flag is read before the cloud is drawn, so a close during this frame removes the cloud
    // from the next one.
    if (cloud_shown_) {
      ui::ScopedFont cloud_font(kInter15);
      const float spacing = -0.0141f;
      ui::ScopedLetterSpacing letters(spacing);
      // The anchor is the point the cloud's tip refers to. Above and to the left of it, a bubble
      // 500 wide runs from 560 − 500 = 60 to 560, inside the capture's 50 to 580.
      ImGui::SetCursorPos(ImVec2(560.0f, 320.0f));
      ui::InfoCloud({.name = "DangerCloudInfo",
                     .text = kWarning,
                     .kind = ui::kCloudDanger,
                     .placement = ui::kCloudAboveLeft,
                     .width = 500.0f,
                     .inset = ImVec2(12.0f, 8.0f),
                     .close = close_,
                     .rounding = 8.0f});
    }
  }

  // Callbacks run inside the frames drawn here, so a condition on links_, checks_ or cloud_shown_
  // can become true while it waits. Callers must check the result.
  bool Pump(const std::function<bool()>& condition) {
    return window_testing::DrawUntil(
        *gui_, [&] { Body(); }, condition);
  }

  void Settle() {
    window_testing::Settle(*gui_, [&] { Body(); });
  }

  // The assertion ends only this helper; the calling test goes on to its next check.
  void ClickAt(ImVec2 point) {
    ASSERT_TRUE(window_testing::ClickAt(
        *gui_, [&] { Body(); }, point));
  }

  // The centre of the element at the path of names under the root.
  ImVec2 CentreOf(const std::vector<std::string_view>& path) {
    // Follows the names down one level at a time and uses the position recorded when the element
    // was drawn, so frames must have been drawn first. A position of (20, 90) with a size of (100,
    // 30) gives (70, 105); a missing element, position or size gives (-1, -1).
    Element* element = &gui_->Root();
    for (const std::string_view name : path) {
      element = element->FindChild(name);
      if (element == nullptr) return ImVec2(-1.0f, -1.0f);
    }
    const ui::ElementState* state = ui::FindElementState(*element);
    if (state == nullptr || !state->globalPosition || !state->size) return ImVec2(-1.0f, -1.0f);
    return *state->globalPosition + *state->size * 0.5f;
  }

  std::optional<GUIContext> gui_;
  std::vector<std::string> links_;
  // One box starts checked and one unchecked, so a single picture covers both looks.
  bool checks_[2] = {true, false};
  bool cloud_shown_ = true;
  std::function<void()> close_ = [this] { cloud_shown_ = false; };
};

TEST_F(TextControlsWindowTest, TheLicenceLineTheCheckBoxesAndTheCloudMatchTheirReferences) {
  test::PictureTolerance tolerance;
  tolerance.alpha = false;
  tolerance.channel = 24;
  tolerance.pixel_share = 0.01;
  Settle();
  EXPECT_TRUE(test::MatchesReference(window_testing::CaptureMainViewport(10, 10, 580, 54),
                                     kReferences + "/text_controls_licence.png", tolerance));
  EXPECT_TRUE(test::MatchesReference(window_testing::CaptureMainViewport(10, 84, 300, 64),
                                     kReferences + "/text_controls_check_boxes.png", tolerance));
  const ImVec2 cloud = CentreOf({"DangerCloudInfo"});
  // CentreOf() answers -1 for an element it cannot find, so this stops the test before a picture
  // without the cloud is compared.
  ASSERT_GT(cloud.x, 0.0f);
  EXPECT_TRUE(test::MatchesReference(window_testing::CaptureMainViewport(50, 230, 530, 100),
                                     kReferences + "/text_controls_danger_cloud.png", tolerance));
}

TEST_F(TextControlsWindowTest, ClicksReachTheLinksTheCheckBoxAndTheCloseButton) {
  Settle();
  // The second link is clicked first, so the expected list follows the order of clicks and not
  // that of the text; mixed-up targets would fail the comparison.
  ClickAt(CentreOf({"Text", "link_1"}));
  EXPECT_TRUE(Pump([&] { return !links_.empty(); }));
  ClickAt(CentreOf({"Text", "link_0"}));
  EXPECT_TRUE(Pump([&] { return links_.size() == 2; }));
  EXPECT_EQ(links_, (std::vector<std::string>{"PersonalData", "License"}));

  // The click lands on the label, not on the square, and must still toggle the box. The first box
  // has to keep its initial true.
  ClickAt(CentreOf({"CreateShortcut", "Text"}));
  EXPECT_TRUE(Pump([&] { return checks_[1]; }));
  EXPECT_TRUE(checks_[0]);

  // The name appears twice because the bubble and the region inside it share it; the close button
  // is a child of the inner one.
  ClickAt(CentreOf({"DangerCloudInfo", "DangerCloudInfo", "CloseButton"}));
  EXPECT_TRUE(Pump([&] { return !cloud_shown_; }));
}

}  // namespace
}  // namespace quor::appcore
