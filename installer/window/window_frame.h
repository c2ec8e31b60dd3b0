// The installer window's frame: the one top-level library window in which everything is drawn,
// 640 × 560, or 676 × 596 while the desktop composites (the extra ring holds the drop shadow). It
// sets up the toolkit's drawing context, styles the window from the theme, places it on its first
// frame, keeps its OS window non-resizable, and draws the zones with the content inside.
//   WindowFrame frame{...};                    // filled by the view for each frame
//   DrawWindowFrame(frame, [&] { DrawPage(); });
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "appcore/graphics/font_cache.h"
#include "appcore/graphics/function_ref.h"
#include "appcore/graphics/viewport_window.h"

namespace quor::appcore {
class Element;
class GUIContext;
namespace ui {
class FontCache;
struct Theme;
}  // namespace ui
}  // namespace quor::appcore

namespace quor::shared::setup::web::installer {

struct ShadowRecord;
struct FormTopControl;

// Where the window goes on its first frame: WorkPos + (WorkSize − size) × Alignment.
struct WindowPlacement {
  ImVec2 Alignment{0.5f, 0.5f};
  // Set until the frame has placed the window once.
  bool Pending = true;
};

struct WindowVisibility {
  bool WasVisible = false;
};

struct WindowFrame {
  // The window shadow: its texture, content rectangle and stretch bands.
  const ShadowRecord* Shadow = nullptr;
  const appcore::ui::Theme* ThemeTable = nullptr;
  bool* RedrawFlag = nullptr;
  appcore::ui::FontCache* Fonts = nullptr;
  float DisabledAlpha = 1.0f;
  // The whole window takes no input (drawn as usual with DisabledAlpha 1).
  bool DisableInput = false;
  WindowPlacement* Placement = nullptr;
  // The work area to place in instead of the one of the monitor holding the window.
  std::optional<appcore::ViewportArea> PlacementMonitor;
  // Every frame once the window has a viewport.
  appcore::ui::FunctionRef<void()> NotResizable;
  const FormTopControl* TopControls = nullptr;
  std::size_t TopControlCount = 0;
  // 0: icon glyph and text.
  std::int32_t LogoKind = 0;
  std::string_view LogoGlyph;
  ImVec2 LogoShift{};
  std::string_view BrandText;
  std::string_view NameText;
  // 1: gradient background.
  std::int32_t BackgroundKind = 1;
  std::string_view LanguageText;
  appcore::GUIContext* Gui = nullptr;
  std::string_view WindowName;
  std::string_view ContentName;
  appcore::Element* ElementRoot = nullptr;
  // Receives the OS window of the frame window's viewport.
  void** NativeHandle = nullptr;
  WindowVisibility* Visibility = nullptr;
  float CornerRadius = 8.0f;
  appcore::ui::FontDescription BaseFont;
  // When the window becomes visible.
  appcore::ui::FunctionRef<void()> OnShown;
  appcore::ui::FunctionRef<void()> OnClose;
  // With the language entry's anchor, relative to the OS window.
  appcore::ui::FunctionRef<void(float, float)> OnLanguage;
  appcore::ui::FunctionRef<void()> OnCollapse;
};

// The body without the shadow ring, and the inset of the content zone in it.
inline const ImVec2 kFrameSize{640.0f, 560.0f};
inline const ImVec2 kContentInset{40.0f, 40.0f};

// The frame's window flags: no title bar, resize, scroll bars, wheel scrolling, collapse,
// background or saved settings. It is not kept from moving.
inline constexpr ImGuiWindowFlags kFrameWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;

// Draws the window for this frame with the zones and, inside the content zone, the content.
void DrawWindowFrame(const WindowFrame& frame, appcore::ui::FunctionRef<void()> content);

// Whether the frame window's viewport had a transparent background in the previous frame; a
// view's first frame (its placement pending) takes the viewport's own, and the process starts with
// true, so that a frame without a placement is made large enough for the shadow.
bool& LastWindowTransparency() noexcept;

}  // namespace quor::shared::setup::web::installer
