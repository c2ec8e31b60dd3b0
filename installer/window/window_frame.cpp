// The installer window's frame.
#include "installer/window/window_frame.h"

#include <imgui_internal.h>

#include <cmath>

#include "appcore/graphics/context_stack.h"
#include "appcore/graphics/controls_button.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/controls_themed.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/theme.h"
#include "appcore/graphics/viewport_screen_rect.h"
#include "appcore/graphics/zones.h"
#include "installer/pages/window_pictures.h"
#include "installer/window/window_view.h"

namespace quor::shared::setup::web::installer {

namespace {

namespace ui = appcore::ui;

// The context every drawer of the frame reads: theme, redraw flag, fonts, disabled state, element
// root, base font, and one open layout item with a group. Made twice: around the window and again
// inside its style, so that the window is drawn with exactly this context.
class FrameContextScope {
 public:
  explicit FrameContextScope(const WindowFrame& frame)
      : theme_(frame.ThemeTable),
        redraw_(frame.RedrawFlag),
        fonts_(frame.Fonts),
        disabled_alpha_(ImGuiStyleVar_DisabledAlpha, frame.DisabledAlpha),
        disabled_(frame.DisableInput),
        root_pointer_(frame.ElementRoot),
        root_(root_pointer_),
        font_(frame.BaseFont),
        item_(ui::LayoutState::Get()) {
    item_.RunSeparatorsBefore();
    ImGui::BeginGroup();
  }
  FrameContextScope(const FrameContextScope&) = delete;
  FrameContextScope& operator=(const FrameContextScope&) = delete;
  ~FrameContextScope() {
    ImGui::EndGroup();
    item_.RunSeparatorsAfter();
  }

 private:
  struct StyleVar {
    StyleVar(ImGuiStyleVar var, float value) { ImGui::PushStyleVar(var, value); }
    StyleVar(const StyleVar&) = delete;
    StyleVar& operator=(const StyleVar&) = delete;
    ~StyleVar() { ImGui::PopStyleVar(); }
  };

  ui::ContextStack<ui::ThemeRef>::Scope theme_;
  ui::ContextStack<ui::NeedRedrawOut>::Scope redraw_;
  ui::ContextStack<ui::FontCache>::Scope fonts_;
  StyleVar disabled_alpha_;
  ui::ScopedDisabled disabled_;
  appcore::Element* root_pointer_;
  ui::ScopedElementRoot root_;
  ui::ScopedFont font_;
  ui::ItemScope item_;
};

// The window's colours and spacing from the theme; popped in reverse order.
class FrameStyleScope {
 public:
  explicit FrameStyleScope(const ui::ThemeRef& theme) {
    Color(ImGuiCol_Text, theme.GetTextColor("text-color"));
    Color(ImGuiCol_Border, theme.GetBorderColor("border-color"));
    Color(ImGuiCol_WindowBg, theme.GetBackgroundColor("background-color"));
    Color(ImGuiCol_ScrollbarGrab, theme.GetColor("scrollbar-color"));
    Color(ImGuiCol_ScrollbarGrabHovered, theme.GetColor("hover_scrollbar-color"));
    Color(ImGuiCol_ScrollbarGrabActive, theme.GetColor("active_scrollbar-color"));
    Color(ImGuiCol_NavHighlight, 0);
    Var(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    Var(ImGuiStyleVar_ChildBorderSize, 0.0f);
    Var(ImGuiStyleVar_WindowBorderSize, 0.0f);
    Var(ImGuiStyleVar_PopupBorderSize, 0.0f);
    Var(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    Var(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    Var(ImGuiStyleVar_ScrollbarSize, 12.0f);
    const ui::PackedColor unaccented = theme.GetBackgroundColor("unaccented_background-color");
    Color(ImGuiCol_ResizeGrip, unaccented);
    Color(ImGuiCol_ResizeGripActive, unaccented);
    Color(ImGuiCol_ResizeGripHovered, unaccented);
    const ui::PackedColor foreground = theme.GetColor("foreground-color");
    Color(ImGuiCol_NavWindowingDimBg, foreground);
    Color(ImGuiCol_ModalWindowDimBg, foreground);
  }
  FrameStyleScope(const FrameStyleScope&) = delete;
  FrameStyleScope& operator=(const FrameStyleScope&) = delete;
  ~FrameStyleScope() {
    ImGui::PopStyleVar(vars_);
    ImGui::PopStyleColor(colors_);
  }

 private:
  void Color(ImGuiCol slot, ui::PackedColor color) {
    ImGui::PushStyleColor(slot, color);
    ++colors_;
  }
  template <class V>
  void Var(ImGuiStyleVar var, V value) {
    ImGui::PushStyleVar(var, value);
    ++vars_;
  }

  int colors_ = 0;
  int vars_ = 0;
};

// On the first frame: moves the OS window to WorkPos + (WorkSize − size) × alignment before the
// library window begins, so the library window stays at (0, 0) and this frame already lays out
// and clips every region where it will be shown. Without an OS window the library window goes to
// the origin.
void PlaceOnFirstFrame(const WindowFrame& frame, ImVec2 size) {
  WindowPlacement* placement = frame.Placement;
  if (placement == nullptr || !placement->Pending) return;
  ImGuiViewport* viewport = ImGui::GetMainViewport();
  const std::optional<appcore::ViewportArea> area =
      frame.PlacementMonitor ? frame.PlacementMonitor : appcore::GetViewportWorkArea(viewport);
  if (area) {
    const float scale = appcore::GetViewportScreenScale();
    const ImVec2 target(area->x + (area->width - size.x) * placement->Alignment.x,
                        area->y + (area->height - size.y) * placement->Alignment.y);
    appcore::SetViewportScreenPosition(viewport, static_cast<int>(std::floor(target.x) * scale),
                                       static_cast<int>(std::floor(target.y) * scale));
  }
  ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always, ImVec2(0, 0));
  placement->Pending = false;
}

// The nine-patch data of the window shadow: its stretch bands, with the content where the
// picture's margins end.
ui::NinePatchInsets ShadowInsets(const ShadowRecord& shadow) {
  ui::NinePatchInsets insets = shadow.stretchBands;
  insets.content_x0 = static_cast<std::int32_t>(shadow.contentRect[0]);
  insets.content_y0 = static_cast<std::int32_t>(shadow.contentRect[1]);
  insets.content_x1 = static_cast<std::int32_t>(shadow.contentRect[2]);
  insets.content_y1 = static_cast<std::int32_t>(shadow.contentRect[3]);
  return insets;
}

void DrawWindowContent(const WindowFrame& frame, ui::FunctionRef<void()> content) {
  ui::ScopedLayers layers;
  const bool nested = true;
  ui::ScopedLayoutDepth depth(nested);
  ui::LayoutState& layout = ui::LayoutState::Get();
  layout.SetItemFlags({.skipBefore = true, .skipAfter = true});
  ui::ItemScope item(layout);
  item.RunSeparatorsBefore();
  ImGui::BeginGroup();
  {
    ui::ScopedElement element(frame.ContentName);
    const bool transparent = appcore::IsViewportTransparent(ImGui::GetMainViewport());
    bool& last = LastWindowTransparency();
    if (transparent != last) {
      // The window's size follows from the next frame on.
      if (bool* redraw = ui::ContextStack<ui::NeedRedrawOut>::TopOrNull()) *redraw = true;
      last = transparent;
    }
    auto zones = [&] { WindowView::DrawZones(frame, content); };
    if (transparent && frame.Shadow != nullptr) {
      // Tooltips keep their gap from the window drawn inside the ring, not from the ring.
      const ImVec2 at = ImGui::GetWindowPos();
      const ImVec2 inset(static_cast<float>(frame.Shadow->contentRect[0]),
                         static_cast<float>(frame.Shadow->contentRect[1]));
      const ui::TooltipArea area{
          ImVec2(at.x + inset.x, at.y + inset.y),
          ImVec2(at.x + inset.x + kFrameSize.x, at.y + inset.y + kFrameSize.y)};
      ui::ContextStack<ui::TooltipArea>::Scope tooltips(&area);
      ui::ImageControl({.texture = frame.Shadow->texture.get(),
                        .insets = ShadowInsets(*frame.Shadow),
                        .size = kFrameSize},
                       zones);
    } else {
      zones();
    }
  }
  ImGui::EndGroup();
  item.RunSeparatorsAfter();
}

}  // namespace

bool& LastWindowTransparency() noexcept {
  static bool last = true;
  return last;
}

void DrawWindowFrame(const WindowFrame& frame, ui::FunctionRef<void()> content) {
  FrameContextScope context(frame);
  const ui::ThemeRef theme = ui::ThemeRef::Current(1.0f);
  // The first frame is sized for the window as it is (made at the size for its transparency), so
  // the first frame shown is laid out right; a later change shows from the next frame.
  if (frame.Placement != nullptr && frame.Placement->Pending) {
    LastWindowTransparency() = appcore::IsViewportTransparent(ImGui::GetMainViewport());
  }
  ImVec2 size = kFrameSize;
  if (LastWindowTransparency() && frame.Shadow != nullptr) {
    size = ImVec2(kFrameSize.x + 2 * static_cast<float>(frame.Shadow->contentRect[0]),
                  kFrameSize.y + 2 * static_cast<float>(frame.Shadow->contentRect[1]));
  }
  ImGui::SetNextWindowSize(size, ImGuiCond_Always);
  FrameStyleScope style(theme);
  FrameContextScope styled_context(frame);

  const ImVec2 rounded(std::ceil(size.x), std::ceil(size.y));
  PlaceOnFirstFrame(frame, rounded);

  appcore::Element* window_element_pointer = nullptr;
  ui::ScopedElement window_element(frame.WindowName, &window_element_pointer);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, rounded);
  struct PopMinSize {
    ~PopMinSize() { ImGui::PopStyleVar(); }
  } pop_min_size;
  ui::ItemScope item(ui::LayoutState::Get());
  item.RunSeparatorsBefore();
  ImGui::BeginGroup();
  {
    bool open = true;
    const std::string name(frame.WindowName);
    const bool visible = ImGui::Begin(name.c_str(), &open, kFrameWindowFlags);
    struct EndWindow {
      ~EndWindow() { ImGui::End(); }
    } end_window;
    if (const ui::TestEngineItemHooks* hooks = ui::CurrentTestEngineItemHooks();
        hooks != nullptr && hooks->itemAdd != nullptr) {
      ImGuiWindow* window = ImGui::GetCurrentWindow();
      hooks->itemAdd(window->ID, window->Rect().Min, window->Rect().Max);
    }
    void* native = nullptr;
    if (ImGuiViewport* viewport = ImGui::GetMainViewport()) {
      frame.NotResizable();
      appcore::DeclareViewportFillingWindow();
      native = appcore::GetViewportWindow(viewport);
      if (native != nullptr && frame.NativeHandle != nullptr) *frame.NativeHandle = native;
    }
    if (window_element_pointer != nullptr) {
      ui::WriteWindowElementState(*window_element_pointer, frame.WindowName, native);
    }
    if (visible) {
      DrawWindowContent(frame, content);
      if (frame.Visibility != nullptr && !frame.Visibility->WasVisible) frame.OnShown();
    }
    if (frame.Visibility != nullptr) frame.Visibility->WasVisible = visible;
  }
  ImGui::EndGroup();
  item.RunSeparatorsAfter();
}

}  // namespace quor::shared::setup::web::installer
