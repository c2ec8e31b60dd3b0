// The immediate-mode UI context over Dear ImGui: owns one library context, configures it, and
// brackets frames; the font operations go to the GUI's font context and atlas.
//   auto ui = ImGuiContextNull::Create(fonts, atlas);  ui->Setup();
//   ui->NewFrame();  ImGui::Text("hi");  ui->Render();
#pragma once

#include <chrono>
#include <memory>

#include "appcore/graphics/interface_context.h"

struct ImGuiContext;

namespace quor::appcore {

class IFontContext;
class IFontAtlas;

class ImGuiContextZozi : public IInterfaceContext {
 public:
  // The library context shares the atlas's ImFontAtlas.
  static std::unique_ptr<ImGuiContextZozi> Create(IFontContext& fonts, IFontAtlas& atlas);
  ImGuiContextZozi(const ImGuiContextZozi&) = delete;
  ImGuiContextZozi& operator=(const ImGuiContextZozi&) = delete;
  ~ImGuiContextZozi() override;

  void Setup() override;
  void NewFrame() override;
  bool Render() override;
  ImDrawData* GetDrawData() override;
  void SetFontResources(FontResources resources) override;
  ui::FontCache& GetFontCache() override;
  void SetFontScale(float scale) override;
  bool NeedsFontRebuild() override;

  ImGuiContext* LibraryContext() const noexcept { return context_; }

 protected:
  ImGuiContextZozi(IFontContext& fonts, IFontAtlas& atlas, ImGuiContext* context) noexcept
      : fonts_(&fonts), atlas_(&atlas), context_(context) {}

  IFontContext* fonts_;
  IFontAtlas* atlas_;
  ImGuiContext* context_;
  float base_circle_error_ = 0;
};

// The headless variant: its library context has its own atlas and no platform back-end, so it
// supplies the display size and frame time itself.
class ImGuiContextNull final : public ImGuiContextZozi {
 public:
  static std::unique_ptr<ImGuiContextNull> Create(IFontContext& fonts, IFontAtlas& atlas);

  void Setup() override;
  void NewFrame() override;

 private:
  using ImGuiContextZozi::ImGuiContextZozi;

  std::chrono::steady_clock::time_point last_frame_{};
};

}  // namespace quor::appcore
