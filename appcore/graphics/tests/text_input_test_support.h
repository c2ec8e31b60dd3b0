// Headless frames for the text input tests: a null interface context drawing with a real font of
// the GUI's font context, with keys, characters, the mouse and the clipboard fed through the
// library's io.
#pragma once

#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appcore/graphics/font_atlas.h"
#include "appcore/graphics/font_resources.h"
#include "appcore/graphics/imgui_context.h"
#include "appcore/graphics/shaped_text.h"
#include "appcore/graphics/text_input.h"

namespace quor::appcore::testing {

class TextInputFixture : public ::testing::Test {
 protected:
  // The window's content starts here; fields are laid out from it.
  static constexpr float kWindowPadding = 8.0f;

  void SetUp() override {
    fonts_ = ImGuiFontContext::Create();
    ASSERT_NE(fonts_, nullptr);
    FontResources resources = GetBasicFontResources();
    const FontResources inter = GetInterFontResources();
    resources.insert(resources.end(), inter.begin(), inter.end());
    fonts_->SetFontResources(resources);
    atlas_ = fonts_->GetAtlas(fonts_->CreateAtlas(0));
    ASSERT_NE(atlas_, nullptr);
    ui_ = ImGuiContextNull::Create(*fonts_, *atlas_);
    ImGui::SetCurrentContext(ui_->LibraryContext());
    ui_->Setup();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1000, 700);
    // Clicks of different tests steps are never taken for double clicks unless a test asks.
    io.MouseDoubleClickTime = 0.0f;
    io.ConfigInputTextCursorBlink = false;
    io.SetClipboardTextFn = [](void* data, const char* text) {
      *static_cast<std::string*>(data) = text;
    };
    io.GetClipboardTextFn = [](void* data) -> const char* {
      return static_cast<std::string*>(data)->c_str();
    };
    io.ClipboardUserData = &clipboard_;
    UseFont("Inter", 16);
  }

  void TearDown() override {
    if (ui_ != nullptr) ImGui::SetCurrentContext(ui_->LibraryContext());
    ui_.reset();
    ImGui::SetCurrentContext(nullptr);
  }

  // The font every frame draws with; built before the next frame.
  void UseFont(std::string_view family, std::uint8_t size) {
    description_ = atlas_->GetFontCache().Intern({family, size, 400, 1.0f});
    atlas_->GetFontCache().Request(description_);
    fonts_->UpdateAtlases();
    ImGui::GetIO().FontDefault = atlas_->GetDefaultFont();
    ASSERT_NE(Font(), nullptr);
  }

  // The font as the last build made it (a build may move it).
  ImFont* Font() {
    const auto found = atlas_->GetFontCache().fonts.find(description_);
    return found != atlas_->GetFontCache().fonts.end() ? found->second : nullptr;
  }

  // One frame with body inside a full-size window, drawing with the test font.
  void Frame(const std::function<void()>& body) {
    ui_->NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("test", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::PushFont(Font());
    body();
    ImGui::PopFont();
    ImGui::End();
    ui_->Render();
  }

  // A key pressed in one frame and let go in the next, with the modifiers held for both.
  void PressKey(ImGuiKey key, const std::function<void()>& body, bool ctrl = false,
                bool shift = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    io.KeysDown[io.KeyMap[key]] = true;
    Frame(body);
    io.KeysDown[io.KeyMap[key]] = false;
    Frame(body);
    io.KeyCtrl = false;
    io.KeyShift = false;
  }

  void Type(const char* utf8, const std::function<void()>& body) {
    ImGui::GetIO().AddInputCharactersUTF8(utf8);
    Frame(body);
  }

  // A press and release of the left button at the point.
  void Click(ImVec2 point, const std::function<void()>& body) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = point;
    io.MouseDown[0] = true;
    Frame(body);
    io.MouseDown[0] = false;
    Frame(body);
  }

  // The pen position before every character of text as ui::RenderText places it: from the quads
  // it draws (text without blanks, every character with a visible glyph).
  // The first drawing marks the glyphs, which the atlas builds at the end of its frame.
  std::vector<float> DrawnPens(const std::string& text, float size) {
    std::vector<float> pens;
    for (int pass = 0; pass < 2; ++pass) Frame([&] {
      pens.clear();
      ImDrawList list(ImGui::GetDrawListSharedData());
      list._ResetForNewFrame();
      list.PushClipRectFullScreen();
      list.PushTextureID(Font()->ContainerAtlas->TexID);
      const ImVec4 clip(-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX);
      ui::RenderText(Font(), &list, size, ImVec2(0, 0), IM_COL32_WHITE, clip, text.data(),
                     text.data() + text.size());
      const float scale = size / Font()->FontSize;
      if (pass == 0) return;
      const char* s = text.data();
      int quad = 0;
      while (s < text.data() + text.size()) {
        unsigned c = 0;
        s += ImTextCharFromUtf8(&c, s, text.data() + text.size());
        const ImFontGlyph* glyph = Font()->FindGlyph(static_cast<ImWchar>(c));
        if (c == '\r') continue;
        ASSERT_LT(4 * quad, list.VtxBuffer.Size) << "no quad for " << c;
        pens.push_back(list.VtxBuffer[4 * quad].pos.x - glyph->X0 * scale);
        ++quad;
      }
    });
    return pens;
  }

  std::unique_ptr<ImGuiFontContext> fonts_;
  IFontAtlas* atlas_ = nullptr;
  std::unique_ptr<ImGuiContextNull> ui_;
  ui::FontDescription description_;
  std::string clipboard_;
};

}  // namespace quor::appcore::testing
