// The null GUI context assembly.
#include "appcore/graphics/gui_context_null.h"

#include <imgui.h>

#include <map>

#include "appcore/framework/api_misuse.h"
#include "appcore/graphics/graphics_device_null.h"
#include "appcore/graphics/imgui_context.h"
#include "appcore/graphics/window_null.h"

namespace quor::appcore {

namespace {

// STOP-GAP until the FreeType font context lands with the windowed back-ends: keeps the font
// list and hands out atlases that never rebuild. The headless UI context draws with its own
// atlas and the library's default face, so nothing here is ever rasterised.
class BasicFontAtlas final : public IFontAtlas {
 public:
  bool NeedsRebuild() override { return false; }
  bool Update() override { return false; }
  void MarkDirty() override {}
  ImFontAtlas* GetImFontAtlas() override { return &atlas_; }
  ui::FontCache& GetFontCache() override {
    throw ApiMisuse("the headless font atlas has no font cache");
  }
  ImFont* GetDefaultFont() override { return nullptr; }
  void SetScale(float scale) override { scale_ = scale; }

 private:
  ImFontAtlas atlas_;
  float scale_ = 1.0f;
};

class BasicFontContext final : public IFontContext {
 public:
  void SetFontResources(FontResources resources) override {
    resources_ = std::move(resources);
    for (auto& [id, atlas] : atlases_) atlas->MarkDirty();
  }
  std::uint32_t CreateAtlas(std::uint32_t) override {
    const std::uint32_t id = next_id_++;
    atlases_.emplace(id, std::make_unique<BasicFontAtlas>());
    return id;
  }
  bool DestroyAtlas(std::uint32_t id) override {
    atlases_.erase(id);
    return true;
  }
  IFontAtlas* GetAtlas(std::uint32_t id) override {
    const auto found = atlases_.find(id);
    return found == atlases_.end() ? nullptr : found->second.get();
  }
  bool UpdateAtlases() override {
    bool rebuilt = false;
    for (auto& [id, atlas] : atlases_) rebuilt = atlas->Update() || rebuilt;
    return rebuilt;
  }
  bool NeedsRebuild() override {
    for (auto& [id, atlas] : atlases_) {
      if (atlas->NeedsRebuild()) return true;
    }
    return false;
  }

 private:
  FontResources resources_;
  std::map<std::uint32_t, std::unique_ptr<IFontAtlas>> atlases_;
  std::uint32_t next_id_ = 0;
};

}  // namespace

std::optional<GUIContext> GuiContextNull::Create(const GuiContextDescription&) {
  auto window = WindowNull::Create();
  auto device = GraphicsDeviceNull::Create(*window);
  auto clipboard = std::make_unique<TextClipboardNull>();
  auto test_context = std::make_unique<InterfaceTestContextNull>();
  auto fonts = std::make_unique<BasicFontContext>();
  IFontAtlas* atlas = fonts->GetAtlas(fonts->CreateAtlas(0));
  auto interface_context = ImGuiContextNull::Create(*fonts, *atlas);
  interface_context->Setup();
  const GUIContextBackend backend{WindowBackendType::kNone, GraphicsBackendType::kNone,
                                  RenderingType::kSoftware};
  return std::optional<GUIContext>(
      std::in_place, backend, std::move(window), std::move(device), std::move(fonts),
      std::move(test_context), std::move(interface_context), std::make_unique<ImGuiPlatformNull>(),
      std::make_unique<ImGuiRenderNull>(), std::move(clipboard), std::make_unique<Element>("/"));
}

}  // namespace quor::appcore
