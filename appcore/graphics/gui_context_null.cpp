// The null GUI context assembly.
#include "appcore/graphics/gui_context_null.h"

#include "appcore/graphics/font_atlas.h"
#include "appcore/graphics/graphics_device_null.h"
#include "appcore/graphics/imgui_context.h"
#include "appcore/graphics/window_null.h"

namespace quor::appcore {

std::optional<GUIContext> GuiContextNull::Create(const GuiContextDescription&) {
  auto window = WindowNull::Create();
  auto device = GraphicsDeviceNull::Create(*window);
  auto clipboard = std::make_unique<TextClipboardNull>();
  auto test_context = std::make_unique<InterfaceTestContextNull>();
  auto fonts = ImGuiFontContext::Create();
  if (fonts == nullptr) return std::nullopt;
  IFontAtlas* atlas = fonts->GetAtlas(fonts->CreateAtlas(0));
  // Built now rather than at the end of the first frame: no renderer waits for the pixels, and
  // the first frame is then not stale.
  atlas->Update();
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
