// The Dear ImGui interface contexts.
#include "appcore/graphics/imgui_context.h"

#include <imgui.h>

#include <algorithm>

#include "appcore/graphics/font_context.h"
#include "appcore/graphics/viewport_window.h"

namespace quor::appcore {

namespace {
// The display of a headless context when nobody set one.
constexpr float kHeadlessWidth = 1024;
constexpr float kHeadlessHeight = 768;
constexpr float kFirstFrameTime = 1.0f / 60.0f;
}  // namespace

std::unique_ptr<ImGuiContextZozi> ImGuiContextZozi::Create(IFontContext& fonts, IFontAtlas& atlas) {
  IMGUI_CHECKVERSION();
  ImGuiContext* context = ImGui::CreateContext(atlas.GetImFontAtlas());
  return std::unique_ptr<ImGuiContextZozi>(new ImGuiContextZozi(fonts, atlas, context));
}

ImGuiContextZozi::~ImGuiContextZozi() {
  // The single-window layer keys its records by viewport: a later context may reuse the address.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context_);
  ForgetViewportRecord(ImGui::GetMainViewport());
  ImGui::SetCurrentContext(previous == context_ ? nullptr : previous);
  ImGui::DestroyContext(context_);
}

void ImGuiContextZozi::Setup() {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.ConfigWindowsResizeFromEdges = true;
  io.ConfigWindowsMoveFromTitleBarOnly = true;
  io.WantSaveIniSettings = false;
  // No window layout is ever loaded or saved.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  // Null until the atlas is first built: the library then takes its first font.
  io.FontDefault = atlas_->GetDefaultFont();
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  // Nothing is darkened behind modal windows.
  style.Colors[ImGuiCol_ModalWindowDimBg].w = 0;
  style.Colors[ImGuiCol_NavWindowingDimBg].w = 0;
  base_circle_error_ = style.CircleTessellationMaxError;
}

void ImGuiContextZozi::NewFrame() {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // The window switcher is Ctrl+Tab and cannot be unbound, so Tab never reaches the library
  // while Ctrl is held.
  const int tab = io.KeyMap[ImGuiKey_Tab];
  if (io.KeyCtrl && tab >= 0 && tab < IM_ARRAYSIZE(io.KeysDown)) io.KeysDown[tab] = false;
  if (base_circle_error_ > 0) {
    // Without viewports there is one display, whose framebuffer scale decides.
    const float scale = std::max(1.0f, io.DisplayFramebufferScale.x);
    ImGui::GetStyle().CircleTessellationMaxError = base_circle_error_ / scale;
  }
  ImGui::NewFrame();
}

bool ImGuiContextZozi::Render() {
  ImGui::SetCurrentContext(context_);
  ImGui::Render();
  const bool rebuilt = fonts_->UpdateAtlases();
  if (rebuilt) ImGui::GetIO().FontDefault = atlas_->GetDefaultFont();
  // The draw data of this frame refers to an atlas that has just been replaced.
  return !rebuilt;
}

ImDrawData* ImGuiContextZozi::GetDrawData() {
  ImGui::SetCurrentContext(context_);
  return ImGui::GetDrawData();
}

void ImGuiContextZozi::SetFontResources(FontResources resources) {
  fonts_->SetFontResources(std::move(resources));
}

ui::FontCache& ImGuiContextZozi::GetFontCache() { return atlas_->GetFontCache(); }

void ImGuiContextZozi::SetFontScale(float scale) { atlas_->SetScale(scale); }

bool ImGuiContextZozi::NeedsFontRebuild() { return fonts_->NeedsRebuild(); }

std::unique_ptr<ImGuiContextNull> ImGuiContextNull::Create(IFontContext& fonts, IFontAtlas& atlas) {
  IMGUI_CHECKVERSION();
  ImGuiContext* context = ImGui::CreateContext();
  return std::unique_ptr<ImGuiContextNull>(new ImGuiContextNull(fonts, atlas, context));
}

void ImGuiContextNull::Setup() {
  ImGuiContextZozi::Setup();
  // Keyboard navigation wants every key mapped; without a platform back-end no key is ever
  // pressed, so each maps to its own index.
  ImGuiIO& io = ImGui::GetIO();
  for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
}

void ImGuiContextNull::NewFrame() {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  if (io.DisplaySize.x <= 0 || io.DisplaySize.y <= 0) {
    io.DisplaySize = ImVec2(kHeadlessWidth, kHeadlessHeight);
  }
  const auto now = std::chrono::steady_clock::now();
  float elapsed = kFirstFrameTime;
  if (last_frame_.time_since_epoch().count() != 0) {
    elapsed = std::chrono::duration<float>(now - last_frame_).count();
  }
  last_frame_ = now;
  // The library refuses a frame time of zero, which two quick frames can measure.
  io.DeltaTime = std::max(elapsed, 1e-6f);
  if (!io.Fonts->IsBuilt()) {
    // No renderer uploads this atlas: build it with the library's own face and give it a
    // texture id that nothing dereferences.
    if (io.Fonts->Fonts.empty()) io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(io.Fonts));
  }
  ImGuiContextZozi::NewFrame();
}

}  // namespace quor::appcore
