// Headless frames for the control tests: the null GUI context with its fonts built, one
// undecorated page window at the origin without padding (as the installer's frame sets it up),
// the context's root element entered around the drawing, and input through the library's io.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <optional>

#include "appcore/graphics/element.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/gui_context_null.h"
#include "appcore/graphics/imgui_context.h"
#include "appcore/graphics/layout.h"

namespace quor::appcore::testing {

class HeadlessFrames : public ::testing::Test {
 protected:
  static constexpr ImGuiWindowFlags kPageFlags =
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;

  void SetUp() override {
    ASSERT_TRUE(gui_.has_value());
    ui_ = &dynamic_cast<ImGuiContextZozi&>(gui_->Interface());
    ImGui::SetCurrentContext(ui_->LibraryContext());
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
    ui_ = nullptr;
    gui_.reset();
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
      Element* root = &Root();
      ui::ScopedElementRoot scope(root);
      draw();
    }
    ImGui::End();
    ui_->Render();
  }

  static void MouseAt(float x, float y) { ImGui::GetIO().MousePos = ImVec2(x, y); }
  static void MouseDown(bool down) { ImGui::GetIO().MouseDown[0] = down; }

  static ImGuiContext& Library() { return *ImGui::GetCurrentContext(); }
  Element& Root() const { return gui_->Root(); }

  std::optional<GUIContext> gui_ = GuiContextNull::Create({});
  ImGuiContextZozi* ui_ = nullptr;
};

}  // namespace quor::appcore::testing
