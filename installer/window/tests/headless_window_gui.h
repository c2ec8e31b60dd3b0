// A headless GUI for the window's tests: the null back-ends with built fonts, around a window that
// counts how often the view shows and iconifies it, and a resource manager without resources.
//   int shown = 0, iconified = 0;
//   std::optional<appcore::GUIContext> gui = HeadlessWindowGui(shown, iconified);
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "appcore/framework/resource_manager.h"
#include "appcore/graphics/element.h"
#include "appcore/graphics/font_atlas.h"
#include "appcore/graphics/graphics_device_null.h"
#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/gui_context_null.h"
#include "appcore/graphics/imgui_context.h"
#include "appcore/graphics/window_null.h"

namespace quor::shared::setup::web::installer::testing {

// Writes its counts through references to the caller's integers, so those must outlive the window
// and the GUI context that owns it.
class CountingWindow final : public appcore::WindowNull {
 public:
  CountingWindow(int& shown, int& iconified) : shown_(shown), iconified_(iconified) {}
  void ShowAndFocus(Handle) override { ++shown_; }
  void Iconify(Handle) override { ++iconified_; }

 private:
  int& shown_;
  int& iconified_;
};

// Answers every name with an empty span, so code that asks for a resource must cope with receiving
// no bytes.
struct NoResources final : appcore::IResourceManager {
  std::span<const unsigned char> GetData(std::wstring_view) override { return {}; }
};

// Assembles the parts in the order of their dependencies and returns no value if the font context
// cannot be created. Both counters must outlive the returned context.
inline std::optional<appcore::GUIContext> HeadlessWindowGui(int& shown, int& iconified) {
  auto window = std::make_unique<CountingWindow>(shown, iconified);
  // The device is made from the window object before the pointer is moved below; moving a
  // unique_ptr leaves the object at its address.
  auto device = appcore::GraphicsDeviceNull::Create(*window);
  auto fonts = appcore::ImGuiFontContext::Create();
  if (fonts == nullptr) return std::nullopt;
  appcore::IFontAtlas* atlas = fonts->GetAtlas(fonts->CreateAtlas(0));
  // Updates the atlas before the ImGui context is created from it, so that context starts with
  // built fonts.
  atlas->Update();
  auto ui = appcore::ImGuiContextNull::Create(*fonts, *atlas);
  ui->Setup();
  // Constructs the context in place inside the optional, handing over the owned parts. The raw
  // atlas pointer must not be used to delete anything: the font context gave it out.
  return std::optional<appcore::GUIContext>(
      std::in_place,
      appcore::GUIContextBackend{appcore::WindowBackendType::kNone,
                                 appcore::GraphicsBackendType::kNone,
                                 appcore::RenderingType::kSoftware},
      std::move(window), std::move(device), std::move(fonts),
      std::make_unique<appcore::InterfaceTestContextNull>(), std::move(ui),
      std::make_unique<appcore::ImGuiPlatformNull>(), std::make_unique<appcore::ImGuiRenderNull>(),
      std::make_unique<appcore::TextClipboardNull>(), std::make_unique<appcore::Element>("/"));
}

}  // namespace quor::shared::setup::web::installer::testing
