// Headless frames for the toolkit tests: the null GUI context with the Inter faces of the resource
// pack and DejaVu Sans from the system, its font cache pushed on the context stack for each frame.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "appcore/graphics/context_stack.h"
#include "appcore/graphics/font_atlas.h"
#include "appcore/graphics/font_resources.h"
#include "appcore/graphics/gui_context_null.h"

namespace quor::appcore::testing {

inline constexpr char kDejaVuSansPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The file's bytes, read once; empty when it is missing.
inline const std::string& DejaVuSansBytes() {
  static const std::string bytes = [] {
    std::ifstream file(kDejaVuSansPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

inline FontResources UiTestFontResources() {
  FontResources list = GetInterFontResources();
  FontResource dejavu;
  dejavu.family = "DejaVu Sans";
  dejavu.data = {DejaVuSansBytes().data(), DejaVuSansBytes().size()};
  list.push_back(dejavu);
  return list;
}

class HeadlessUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(context_.has_value());
    ASSERT_FALSE(DejaVuSansBytes().empty()) << kDejaVuSansPath;
    ui().SetFontResources(UiTestFontResources());
    // The new list is built at the end of the first frame.
    Frame([] {});
  }

  IInterfaceContext& ui() { return context_->Interface(); }
  ui::FontCache& cache() { return ui().GetFontCache(); }

  // One frame drawing the body inside the window "ui", with the font cache pushed; the result of
  // Render (false when the atlas was rebuilt at its end).
  bool Frame(const std::function<void()>& body) {
    ui().NewFrame();
    bool rendered = false;
    {
      ui::ContextStack<ui::FontCache>::Scope fonts(&cache());
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 600));
      ImGui::Begin("ui");
      body();
      ImGui::End();
    }
    rendered = ui().Render();
    return rendered;
  }

  // Frames until the descriptions are built (at most a few).
  void Build(const std::vector<ui::FontDescription>& wanted) {
    for (int i = 0; i < 4; ++i) {
      bool missing = false;
      for (const ui::FontDescription& description : wanted) {
        if (!cache().fonts.contains(description)) {
          cache().Request(description);
          missing = true;
        }
      }
      if (!missing && !ui().NeedsFontRebuild()) return;
      Frame([] {});
    }
  }

  ImFont* Font(const ui::FontDescription& description) {
    const auto found = cache().fonts.find(description);
    return found == cache().fonts.end() ? nullptr : found->second;
  }

  std::optional<GUIContext> context_ = GuiContextNull::Create(GuiContextSettings{});
};

}  // namespace quor::appcore::testing
