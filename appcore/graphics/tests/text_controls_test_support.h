// Headless frames for the text controls: the page window of the control tests drawing with real
// fonts (the basic faces, Inter and DejaVu Sans) from the context's font cache, Inter 16 pushed,
// and a test theme with the tokens the clouds read.
#pragma once

#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/graphics/context_stack.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/font_resources.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/tests/controls_test_support.h"
#include "appcore/graphics/tests/ui_test_support.h"
#include "appcore/graphics/theme.h"

namespace quor::appcore::testing {

// Distinct colours for every token the clouds read.
inline const ui::Theme& CloudTestTheme() {
  static const ui::Theme theme = [] {
    ui::Theme t;
    t.otherColors = {
        {"gradient_info_cloud_start_background-color", 0xff010101u},
        {"gradient_info_cloud_end_background-color", 0xff020202u},
        {"tip_info_background-color", 0xff030303u},
        {"tip_info_border-color", 0xff040404u},
        {"gradient_danger_cloud_start_background-color", 0xff0000f1u},
        {"gradient_danger_cloud_end_background-color", 0xff0000f2u},
        {"tip_danger_background-color", 0xff0000f3u},
        {"tip_danger_border-color", 0xff0000f4u},
    };
    t.backgroundColors = {{"background-color", 0xff050505u},
                          {"danger_background-color", 0xff0000f5u}};
    t.textColors = {{"text-color", 0xffeeeeeeu}};
    t.iconColors = {{"label_icon-color", 0xff111111u}, {"label_hover_icon-color", 0xff222222u}};
    return t;
  }();
  return theme;
}

class TextControlsTest : public HeadlessFrames {
 protected:
  static constexpr ui::FontDescription kInter{"Inter", 16, 400, 1.0f};
  static constexpr ui::FontDescription kInter14{"Inter", 14, 400, 1.0f};
  static constexpr ui::FontDescription kIcons{"QUOR_ICONS", 20, 400, 1.0f};

  void SetUp() override {
    HeadlessFrames::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(DejaVuSansBytes().empty()) << kDejaVuSansPath;
    FontResources resources = GetBasicFontResources();
    const FontResources ui_fonts = UiTestFontResources();
    resources.insert(resources.end(), ui_fonts.begin(), ui_fonts.end());
    gui_->Interface().SetFontResources(resources);
    ImGui::GetIO().MouseDoubleClickTime = 0.0f;
    Build({kInter, kInter14, kIcons});
    ASSERT_NE(Font(kInter), nullptr);
    // Every glyph the tests draw is in the atlas from their first frame on.
    std::string characters;
    for (char c = ' '; c <= '~'; ++c) characters.push_back(c);
    characters +=
        "абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ«»…\xEE\x99\xAC";
    for (const ui::FontDescription& description : {kInter, kInter14, kIcons}) {
      Cache().glyph_sets[Cache().Intern(description)].MarkText(characters);
    }
    for (int i = 0; i < 4 && gui_->Interface().NeedsFontRebuild(); ++i) Draw([] {});
    ASSERT_FALSE(gui_->Interface().NeedsFontRebuild());
  }

  ui::FontCache& Cache() { return gui_->Interface().GetFontCache(); }

  ImFont* Font(const ui::FontDescription& description) {
    const auto found = Cache().fonts.find(description);
    return found == Cache().fonts.end() ? nullptr : found->second;
  }

  // Frames until the descriptions are built.
  void Build(const std::vector<ui::FontDescription>& wanted) {
    for (int i = 0; i < 6; ++i) {
      bool missing = false;
      for (const ui::FontDescription& description : wanted) {
        if (!Cache().fonts.contains(description)) {
          Cache().Request(description);
          missing = true;
        }
      }
      if (!missing && !gui_->Interface().NeedsFontRebuild()) return;
      Draw([] {});
    }
  }

  // One page frame in Inter 16 with the font cache and the test theme pushed.
  void Draw(const std::function<void()>& body, ImVec2 page_size = ImVec2(600.0f, 400.0f)) {
    RunFrame(
        [&] {
          ui::ContextStack<ui::FontCache>::Scope fonts(&Cache());
          ui::ContextStack<ui::ThemeRef>::Scope theme(&CloudTestTheme());
          ui::ScopedFont font(kInter);
          body();
        },
        page_size);
  }

  // The state record of the element at the path of names under the root; null when absent.
  ui::ElementState* StateOf(const std::vector<std::string_view>& path) {
    Element* element = &Root();
    for (const std::string_view name : path) {
      element = element->FindChild(name);
      if (element == nullptr) return nullptr;
    }
    return static_cast<ui::ElementState*>(element->FindRecord(ui::kElementStateKey));
  }

  // A press and a release at the point, each in its own frame, drawing the body.
  void Click(ImVec2 point, const std::function<void()>& body) {
    MouseAt(point.x, point.y);
    Draw(body);
    MouseDown(true);
    Draw(body);
    MouseDown(false);
    Draw(body);
  }
};

// The vertices a drawing added to the current window's draw list.
class VertexRecorder {
 public:
  VertexRecorder() : list_(ImGui::GetWindowDrawList()), first_(list_->VtxBuffer.Size) {}
  std::vector<ImDrawVert> Added() const {
    return std::vector<ImDrawVert>(list_->VtxBuffer.Data + first_,
                                   list_->VtxBuffer.Data + list_->VtxBuffer.Size);
  }

 private:
  ImDrawList* list_;
  int first_;
};

}  // namespace quor::appcore::testing
