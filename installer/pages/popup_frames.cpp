// The centred modal popup frame and the anchored popup frame.
#include "installer/pages/popup_frames.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "appcore/graphics/context_stack.h"
#include "appcore/graphics/controls_button.h"
#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/controls_detail.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/controls_text.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/layout_blocks.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/shapes.h"
#include "appcore/graphics/theme.h"
#include "appcore/graphics/viewport_window.h"
#include "appcore/graphics/zones.h"
#include "installer/pages/page_style.h"
#include "installer/pages/window_pictures.h"

namespace quor::shared::setup::web::installer::pages {

namespace {

namespace ui = appcore::ui;

// NoTitleBar, NoResize, NoScrollbar, NoScrollWithMouse, NoCollapse, NoBackground, NoSavedSettings:
// both frames fill their own background. Named, not numbered: the installed library numbers some
// of these flags differently from the one the window was designed with.
constexpr ImGuiWindowFlags kPopupWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;
// What ImGui::BeginPopup adds for a popup it begins by name.
constexpr ImGuiWindowFlags kBeginPopupFlags = ImGuiWindowFlags_AlwaysAutoResize |
                                              ImGuiWindowFlags_NoTitleBar |
                                              ImGuiWindowFlags_NoSavedSettings;

constexpr std::uint64_t kLayerCount = 2;
constexpr float kTransparentCornerRadius = 8.0f;
constexpr float kPanelGradientAngle = 1.3f;
const ImVec2 kCentre{0.5f, 0.5f};

// Sizes closer than a pixel in both axes are one size: Dear ImGui floors the auto-fit size, so
// an exact comparison would ask for a frame in every frame while a popup of fractional size shows.
bool SizeDiffers(ImVec2 a, ImVec2 b) {
  return !(std::fabs(a.x - b.x) < 1.0f) || !(std::fabs(a.y - b.y) < 1.0f);
}

ImVec2 Plus(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }

// The style both frames draw their popup with: the theme's colours, no padding, spacing or
// borders, the dimming behind a modal in "foreground-color".
class PopupStyleScope {
 public:
  explicit PopupStyleScope(const ui::ThemeRef& theme) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme.GetTextColor("text-color"));
    ImGui::PushStyleColor(ImGuiCol_Border, theme.GetBorderColor("border-color"));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, theme.GetBackgroundColor("background-color"));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, theme.GetColor("scrollbar-color"));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, theme.GetColor("hover_scrollbar-color"));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, theme.GetColor("active_scrollbar-color"));
    ImGui::PushStyleColor(ImGuiCol_NavHighlight, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, kPageScrollbarRoom);
    ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, 1.0f);
    const ui::PackedColor grip = theme.GetBackgroundColor("unaccented_background-color");
    ImGui::PushStyleColor(ImGuiCol_ResizeGrip, grip);
    ImGui::PushStyleColor(ImGuiCol_ResizeGripActive, grip);
    ImGui::PushStyleColor(ImGuiCol_ResizeGripHovered, grip);
    const ui::PackedColor foreground = theme.GetColor("foreground-color");
    ImGui::PushStyleColor(ImGuiCol_NavWindowingDimBg, foreground);
    ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, foreground);
  }
  PopupStyleScope(const PopupStyleScope&) = delete;
  PopupStyleScope& operator=(const PopupStyleScope&) = delete;
  ~PopupStyleScope() {
    ImGui::PopStyleColor(12);
    ImGui::PopStyleVar(8);
  }
};

// The font cache current for a scope, when there is one to make current.
class OptionalFontCacheScope {
 public:
  explicit OptionalFontCacheScope(ui::FontCache* fonts) {
    if (fonts != nullptr) scope_.emplace(fonts);
  }

 private:
  std::optional<ui::ContextStack<ui::FontCache>::Scope> scope_;
};

// The popup of that size placed by the pivot in the window, then clamped into it: a popup larger
// than the window stands at its top-left corner.
ImVec2 PlaceInWindow(const ImGuiViewport& viewport, ImVec2 size, ImVec2 pivot) {
  const ImVec2 origin = viewport.WorkPos;
  const ImVec2 room = viewport.WorkSize;
  ImVec2 at(origin.x + (room.x - size.x) * pivot.x, origin.y + (room.y - size.y) * pivot.y);
  at.x = std::max(std::min(at.x, origin.x + room.x - size.x), origin.x);
  at.y = std::max(std::min(at.y, origin.y + room.y - size.y), origin.y);
  return at;
}

// Asks for the frame that takes a new size: through the frame's need-redraw flag, or through the
// caller's redraw when nothing provides the flag.
void NeedRedraw(ui::FunctionRef<void()> redraw) {
  if (bool* flag = ui::ContextStack<ui::NeedRedrawOut>::TopOrNull()) {
    *flag = true;
  } else {
    redraw();
  }
}

// The modal's panel behind its content: "background-color" with the popup gradient over it.
void DrawGradientPanel(ImVec2 size, float rounding, const ui::ThemeRef& theme) {
  const ui::PackedColor fill = theme.GetBackgroundColor("background-color");
  const ui::PackedColor start = theme.GetColor("gradient_popup_start_background-color");
  const ui::PackedColor end = theme.GetColor("gradient_popup_end_background-color");
  ui::ScopedLayer layer(0);
  ui::detail::ItemGroup([&] {
    ui::Frame({.position = {0, 0}, .size = size, .fillColor = fill, .rounding = rounding}, [&] {
      ui::GradientFill({.startColor = start, .endColor = end, .angle = kPanelGradientAngle}, [&] {
        ui::ScopedCursorPos corner(ImVec2(0, 0));
        ui::Circle({.size = size, .fillColor = fill, .rounding = rounding}, {});
      });
    });
  });
}

struct ModalFrameElements {
  appcore::Element* frame = nullptr;
  appcore::Element* popup = nullptr;
};

// The modal's content on its panel, measured; a content size that changed is stored in the frame
// element for the next frame's window size.
void DrawModalBody(const CenteredModalPopupDescriptor& d, ImVec2 content_size, float rounding,
                   const ui::ThemeRef& theme, appcore::Element* frame_element,
                   ui::FunctionRef<void()> content) {
  ImVec2 measured(0, 0);
  ui::LayerBlock({.layer = 1, .position = {0, 0}, .size = &measured}, content);
  DrawGradientPanel(measured, rounding, theme);
  if (frame_element == nullptr) return;
  ui::ElementState& record = ui::ControlStateMap::TryEmplace(*frame_element);
  // Where the content stands, for UI inspection.
  record.globalPosition = ImGui::GetWindowPos();
  if (SizeDiffers(measured, content_size)) {
    NeedRedraw(d.redraw);
    record.size = measured;
  }
}

}  // namespace

PopupShadow PopupShadowOf(const ShadowRecord& shadow) {
  ui::NinePatchInsets insets = shadow.stretchBands;
  // Until the picture is made its margins still hold: the layout does not wait for the picture.
  const ui::ShadowDescription& made = shadow.description;
  const bool measured = shadow.contentRect != std::array<std::uint32_t, 4>{};
  insets.content_x0 = measured ? static_cast<std::int32_t>(shadow.contentRect[0])
                               : static_cast<std::int32_t>(made.offset.x + made.margin);
  insets.content_y0 = measured ? static_cast<std::int32_t>(shadow.contentRect[1])
                               : static_cast<std::int32_t>(made.offset.y + made.margin);
  insets.content_x1 = static_cast<std::int32_t>(shadow.contentRect[2]);
  insets.content_y1 = static_cast<std::int32_t>(shadow.contentRect[3]);
  return {shadow.texture.get(), insets};
}

bool InstallerWindowTransparent(appcore::GUIContext* gui) {
  static const bool transparent =
      gui != nullptr &&
      gui->Window().IsTransparent(appcore::GetViewportWindow(ImGui::GetMainViewport()));
  return transparent;
}

namespace {

// Opens the popup on its first frame; on later ones sizes it and places it where a pending pivot
// (or a click on the dimmed window around a modal one: the centre) says. The pivot applied.
std::optional<ImVec2> OpenOrPlace(const CenteredModalPopupDescriptor& d, const std::string& name,
                                  const ImGuiViewport& viewport, ImVec2 frame_size) {
  std::optional<ImVec2> applied;
  if (!ImGui::IsPopupOpen(name.c_str())) {
    if (d.state != nullptr) d.state->OpenHandled = false;
    ImGui::OpenPopup(name.c_str());
    d.redraw();
    return applied;
  }
  ImGui::SetNextWindowSize(frame_size);
  if (d.pendingPivot != nullptr) {
    if (*d.pendingPivot) {
      ImGui::SetNextWindowPos(PlaceInWindow(viewport, frame_size, **d.pendingPivot),
                              ImGuiCond_Always, ImVec2(0, 0));
    }
    applied = *d.pendingPivot;
    d.pendingPivot->reset();
  }
  // A click on the dimmed window around a modal popup brings it back to the centre.
  if (d.modal &&
      ImGui::IsMouseHoveringRect(viewport.WorkPos, Plus(viewport.WorkPos, viewport.WorkSize),
                                 false) &&
      ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
      !ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow)) {
    ImGui::SetNextWindowPos(PlaceInWindow(viewport, frame_size, kCentre), ImGuiCond_Always,
                            ImVec2(0, 0));
  }
  return applied;
}

// The popup element's record, and the pivot and size it was placed with: a size that changed
// since centres it again on the next frame.
void RecordPlacement(const CenteredModalPopupDescriptor& d, appcore::Element& popup,
                     ImVec2 frame_size, const std::optional<ImVec2>& applied) {
  appcore::ui::ElementState& record = ui::WriteWindowElementState(
      popup, d.name, appcore::GetViewportWindow(ImGui::GetMainViewport()));
  record.size = frame_size;
  PopupPlacement& placement =
      ui::ControlStateMap::TryEmplace<PopupPlacement>(popup, kPopupPlacementKey);
  if (applied) {
    placement.pivot = applied;
    placement.size = frame_size;
  } else if (d.pendingPivot != nullptr && !*d.pendingPivot && placement.pivot && placement.size &&
             SizeDiffers(*placement.size, frame_size)) {
    *d.pendingPivot = placement.pivot;
    d.redraw();
  }
}

}  // namespace

void CenteredModalPopup(const CenteredModalPopupDescriptor& d,
                        ui::FunctionRef<void()> content) {
  ui::FontCache* fonts =
      d.fonts != nullptr ? d.fonts : (d.gui != nullptr ? &d.gui->Interface().GetFontCache() : nullptr);
  OptionalFontCacheScope font_scope(fonts);
  const ui::ThemeRef theme = ui::ThemeRef::Current(1.0f);
  const float rounding = InstallerWindowTransparent(d.gui) ? kTransparentCornerRadius : 0.0f;
  const std::string name(d.name);
  ui::detail::ItemGroup([&] {
    ModalFrameElements elements;
    ui::ScopedElement frame_scope(d.name, &elements.frame);
    ui::detail::ItemGroup([&] {
      // The content size measured on an earlier frame; the caller's window before the first.
      ImVec2 content_size = ImGui::GetWindowSize();
      if (elements.frame != nullptr) {
        const appcore::ui::ElementState& record = ui::ControlStateMap::TryEmplace(*elements.frame);
        if (record.size) content_size = *record.size;
      }
      ImGuiViewport* viewport = ImGui::GetMainViewport();
      const bool transparent = appcore::IsViewportTransparent(viewport);
      ImVec2 frame_size = content_size;
      if (transparent) {
        frame_size.x += 2.0f * static_cast<float>(d.shadow.insets.content_x0);
        frame_size.y += 2.0f * static_cast<float>(d.shadow.insets.content_y0);
      }

      ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, frame_size);
      {
        PopupStyleScope style(theme);
        ImGui::PushStyleColor(ImGuiCol_PopupBg, theme.GetBackgroundColor("background-color"));
        OptionalFontCacheScope inner_fonts(fonts);
        ui::ScopedLayerStack layer_stack(kLayerCount);
        const bool nested = true;
        ui::ScopedLayoutDepth depth(nested);
        ui::LayoutState::Get().SetItemFlags({.skipBefore = true, .skipAfter = true});
        ui::detail::ItemGroup([&] {
          const std::optional<ImVec2> applied = OpenOrPlace(d, name, *viewport, frame_size);

          ui::NamedLayoutItem({.name = d.name, .element = &elements.popup}, [&] {
            bool open = true;
            const bool begun = d.modal
                                   ? ImGui::BeginPopupModal(name.c_str(), &open, kPopupWindowFlags)
                                   : ImGui::BeginPopup(name.c_str(), kPopupWindowFlags);
            if (!begun) return;
            if (elements.popup != nullptr) {
              RecordPlacement(d, *elements.popup, frame_size, applied);
            }
            // The popup lives in the one OS window, which always has its native window: the
            // content is drawn on every frame the popup begins.
            ui::LayeredItem({}, [&] {
              if (transparent) {
                ui::ImageControl({.texture = d.shadow.texture, .insets = d.shadow.insets,
                                  .size = content_size},
                                 [&] {
                                   // The shadow zone is a window of its own: its layers too.
                                   ui::ScopedLayerStack zone_layers(kLayerCount);
                                   ui::LayeredItem({}, [&] {
                                     DrawModalBody(d, content_size, rounding, theme,
                                                   elements.frame, content);
                                   });
                                 });
              } else {
                DrawModalBody(d, content_size, rounding, theme, elements.frame, content);
              }
            });
            if (d.state != nullptr && !d.state->OpenHandled) {
              d.centre();
              d.redraw();
              d.state->OpenHandled = true;
            }
            ImGui::EndPopup();
          });
        });
        ImGui::PopStyleColor();
      }
      ImGui::PopStyleVar();
    });
  });
}

void EndCenteredModalPopup(std::string_view name) {
  const ImGuiID id = ImGui::GetID(name.data(), name.data() + name.size());
  ImGuiContext& library = *ImGui::GetCurrentContext();
  for (int level = 0; level < library.OpenPopupStack.Size; ++level) {
    if (library.OpenPopupStack[level].PopupId != id) continue;
    ImGui::ClosePopupToLevel(level, true);
    return;
  }
}

namespace {

constexpr ui::FontDescription kCloseGlyphFont{"QUOR_ICONS", 20, 400, 1.0f};
const ImVec2 kCloseButtonSize{30, 30};
constexpr float kCloseButtonRadius = 14.0f;
// From the background's right edge and top edge.
constexpr float kCloseButtonRightOffset = -15.0f;
constexpr float kCloseButtonTopOffset = 7.0f;

// The round close button whose centre stands on the background's right edge.
void DrawPopupCloseButton(ImVec2 frame_size, ImVec2 margin, ui::FunctionRef<void()> close,
                          const ui::ThemeRef& theme) {
  ui::ScopedLayer layer(1);
  ui::ScopedCursorPos at(ImVec2(frame_size.x + margin.x + kCloseButtonRightOffset,
                                margin.y + kCloseButtonTopOffset));
  ui::ClickableContainer({.name = "CloseButtonChild", .size = kCloseButtonSize}, [&] {
    ui::IdentifiedControl(
        {.name = "CloseButton",
         .control = {.position = {0, 0}, .size = kCloseButtonSize, .label = "CloseButton",
                     .onActivate = close}},
        [&](int interaction) {
          const char* fill = interaction == ui::kInteractionHovered
                                 ? "translucent_hover_background-color"
                                 : "translucent_background-color";
          ui::RadioButton({.name = "CloseButtonCircle",
                           .position = ImVec2(0, 0),
                           .radius = kCloseButtonRadius,
                           .fillColor = theme.GetBackgroundColor(fill),
                           // The library's own count for the radius: smooth at a fraction of
                           // the vertices of a fixed 512.
                           .segments = 0,
                           .size = kCloseButtonSize,
                           .centre = ImVec2(kCloseButtonSize.x / 2, kCloseButtonSize.y / 2)},
                          [&] {
                            ui::ScopedFont font(kCloseGlyphFont);
                            ImGui::PushStyleColor(ImGuiCol_Text,
                                                  theme.GetIconColor("contrast_icon-color"));
                            ui::ScopedCursorPos corner(ImVec2(0, 0));
                            ui::Text({.text = kCloseGlyph,
                                      .elementName = "CloseGlyph",
                                      .itemSize = ui::CalcTextSize(kCloseGlyph),
                                      .alignment = kCentre});
                            ImGui::PopStyleColor();
                          });
        });
  });
}

// The popup's background (a named rectangle on layer 0) at the origin, of the frame size.
void DrawPopupBackground(ImVec2 origin, ImVec2 size, ui::PackedColor color, float rounding) {
  ui::ScopedLayer layer(0);
  ui::RectShape({.size = size,
                 .position = origin,
                 .rounding = rounding,
                 .fillColor = color,
                 .button = {.label = std::string_view("Background")}},
                {});
}

}  // namespace

void DrawAnchoredPopup(const AnchoredPopupDescriptor& d, ui::FunctionRef<void()> body) {
  const ui::ThemeRef theme = ui::ThemeRef::Current(1.0f);
  PopupStyleScope style(theme);
  ui::ScopedLayerStack layer_stack(kLayerCount);
  const bool nested = true;
  ui::ScopedLayoutDepth depth(nested);
  ui::LayoutState::Get().SetItemFlags({.skipBefore = true, .skipAfter = true});
  ui::detail::ItemGroup([&] {
    const ImGuiID id = ImGui::GetID(d.name.data(), d.name.data() + d.name.size());
    // The name Dear ImGui gives the popup window it begins for this id.
    char window_name[20];
    std::snprintf(window_name, sizeof window_name, "##Popup_%08x", id);
    ImGuiWindow* popup_window = ImGui::FindWindowByName(window_name);
    ImGuiWindow* parent = ImGui::GetCurrentWindow();
    ImGuiViewport* viewport = ImGui::GetMainViewport();
    bool just_opened = false;
    bool close_now = d.closeRequest;
    if (ImGui::IsPopupOpen(id, ImGuiPopupFlags_None)) {
      if (popup_window != nullptr) {
        // Kept whole inside the window, also for an anchor near an edge.
        ImVec2 at = Plus(viewport->Pos, d.anchor);
        const float m = d.edgeMargin;
        at.x = std::max(
            std::min(at.x, viewport->Pos.x + viewport->Size.x - m - popup_window->Size.x),
            viewport->Pos.x + std::min(m, std::max(0.0f, viewport->Size.x - popup_window->Size.x)));
        at.y = std::max(
            std::min(at.y, viewport->Pos.y + viewport->Size.y - m - popup_window->Size.y),
            viewport->Pos.y + std::min(m, std::max(0.0f, viewport->Size.y - popup_window->Size.y)));
        ImGui::SetNextWindowPos(at, ImGuiCond_Always, ImVec2(0, 0));
      }
    } else if (d.openRequest) {
      ImGui::OpenPopupEx(id, ImGuiPopupFlags_None);
      just_opened = true;
    }

    appcore::Element* element = nullptr;
    ui::NamedLayoutItem({.name = d.name, .element = &element}, [&] {
      if (!ImGui::BeginPopupEx(id, kPopupWindowFlags | kBeginPopupFlags)) return;
      if (!d.keepOpenOnFocusLoss) {
        close_now = close_now || !ui::IsWindowFocused(parent->RootWindow);
      }
      const bool transparent = appcore::IsViewportTransparent(viewport);
      const bool shadowed = transparent && d.shadow != nullptr;
      const float rounding = InstallerWindowTransparent(d.gui) ? kTransparentCornerRadius : 0.0f;
      const ui::PackedColor background =
          d.background.value_or(theme.GetBackgroundColor("background-color_sticky"));
      ImVec2 measured(0, 0);
      ui::MeasuredContainer(
          {.position = ImGui::GetCursorPos(), .size = &measured, .nested = true,
           .skipBefore = true, .skipAfter = true},
          [&] {
            ImVec2 frame_size(0, 0);
            ImVec2 origin(0, 0);
            if (shadowed) {
              const ImVec2 margin(static_cast<float>(d.shadow->insets.content_x0),
                                  static_cast<float>(d.shadow->insets.content_y0));
              {
                ui::ScopedLayer layer(1);
                ui::ZoneWithSize({.texture = d.shadow->texture, .insets = d.shadow->insets,
                                  .size = &frame_size},
                                 [&] {
                                   ImGui::SetCursorPos(Plus(ImGui::GetCursorPos(), d.padding));
                                   ui::detail::ItemGroup(body);
                                   ImGui::SameLine();
                                   ImGui::Dummy(d.padding);
                                   ImGui::Dummy(d.padding);
                                 });
              }
              origin = margin;
              DrawPopupBackground(origin, frame_size, background, rounding);
              // Room for the shadow on the right and at the bottom of the auto-sized window.
              ImGui::SameLine();
              ImGui::Dummy(margin);
              ImGui::Dummy(margin);
            } else {
              ImVec2 content(0, 0);
              ui::LayerBlock({.layer = 1, .position = d.padding, .size = &content}, body);
              frame_size = ImVec2(content.x + 2 * d.padding.x, content.y + 2 * d.padding.y);
              DrawPopupBackground(origin, frame_size, background, rounding);
            }
            if (!d.close.IsEmpty()) DrawPopupCloseButton(frame_size, origin, d.close, theme);
          });
      if (SizeDiffers(measured, ImGui::GetWindowSize())) d.redraw();
      if (element != nullptr) {
        appcore::ui::ElementState& record = ui::WriteWindowElementState(
            *element, d.name, appcore::GetViewportWindow(ImGui::GetMainViewport()));
        record.size = measured;
      }
      if (just_opened) {
        d.redraw();
        d.opened();
      }
      if (close_now) {
        ImGui::CloseCurrentPopup();
        d.redraw();
      }
      ImGui::EndPopup();
    });
  });
}

}  // namespace quor::shared::setup::web::installer::pages
