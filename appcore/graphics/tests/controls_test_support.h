// Headless frames for the control tests: the null interface context with the library's fonts, one
// undecorated page window at the origin without padding (as the installer's frame sets it up),
// the element tree's root entered around the drawing, and input through the library's io.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>

#include "appcore/graphics/element.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/font_atlas.h"
#include "appcore/graphics/imgui_context.h"
#include "appcore/graphics/layout.h"

namespace quor::appcore::testing {

class HeadlessFrames : public ::testing::Test {
 protected:
  static constexpr ImGuiWindowFlags kPageFlags =
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;

  void SetUp() override {
    fonts_ = ImGuiFontContext::Create();
    ASSERT_NE(fonts_, nullptr);
    atlas_ = dynamic_cast<ImGuiFontAtlas*>(fonts_->GetAtlas(fonts_->CreateAtlas(0)));
    ASSERT_NE(atlas_, nullptr);
    ui_ = ImGuiContextNull::Create(*fonts_, *atlas_);
    ImGui::SetCurrentContext(ui_->LibraryContext());
    ui_->Setup();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(0.0f, 0.0f);
    style.WindowBorderSize = 0.0f;
    style.ChildBorderSize = 0.0f;
    ImGui::GetIO().MousePos = ImVec2(-1.0f, -1.0f);
    // The library hovers windows by the previous frame's: one frame to make them.
    RunFrame([] {});
  }

  void TearDown() override {
    // Whatever a test did, the shared layout state is back where it started.
    EXPECT_EQ(ui::LayoutState::Get().level, 0);
    EXPECT_TRUE(ui::LayoutState::Get().separatorsAfter.empty());
    EXPECT_EQ(ui::CurrentElement(), nullptr);
    ui_.reset();
    ImGui::SetCurrentContext(nullptr);
  }

  // One frame with the page window of the size at the origin; draw runs inside the root element.
  template <class Draw>
  void RunFrame(Draw&& draw, ImVec2 page_size = ImVec2(400.0f, 300.0f)) {
    ui_->NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(page_size);
    ImGui::Begin("Page", nullptr, kPageFlags);
    {
      Element* root = &root_;
      ui::ScopedElementRoot scope(root);
      draw();
    }
    ImGui::End();
    ui_->Render();
  }

  static void MouseAt(float x, float y) { ImGui::GetIO().MousePos = ImVec2(x, y); }
  static void MouseDown(bool down) { ImGui::GetIO().MouseDown[0] = down; }

  static ImGuiContext& Library() { return *ImGui::GetCurrentContext(); }

  std::unique_ptr<ImGuiFontContext> fonts_;
  ImGuiFontAtlas* atlas_ = nullptr;
  std::unique_ptr<ImGuiContextNull> ui_;
  Element root_{"root"};
};

}  // namespace quor::appcore::testing
