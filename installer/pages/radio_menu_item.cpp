// The radio row of the popups.
#include "installer/pages/radio_menu_item.h"

#include <imgui_internal.h>

#include <algorithm>

#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/controls_text.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/shapes.h"
#include "appcore/graphics/theme.h"
#include "installer/pages/page_controls.h"

namespace quor::appcore::ui {

namespace {

// Draws one selectable popup row as layers over the same area: a button with its highlight and
// caption, the hover ring, the selected dot and last the short key text. RadioMenuRow opens the
// row's element and region and passes the element to RadioMenuItem, which draws the layers and
// runs the click callback. The caller owns the selection: the row shows and records the value it
// is given and does not change it on a click.
constexpr float kMenuItemLetterSpacing = -0.0141f;
constexpr FontDescription kKeyFont{"Inter", 16, 600, 1.0f};
constexpr FontDescription kCaptionFont{"Inter", 16, 400, 1.0f};
constexpr Padding kCaptionPadding{0, 0, 50, 16};
constexpr float kMenuItemHeight = 32.0f;
constexpr std::string_view kEmptyCaptionId = "##caption";
// The library's own count for the radius: the circle control's default of 512 makes a 3-pixel dot
// thousands of vertices.
constexpr int kMarkSegments = 0;

// The empty ring a hovered row shows where its mark would be.
void DrawHoverRing(const ThemeRef& theme, ImVec2 origin, float mark_x, float height) {
  // The position is the corner of the ring's box, so the radius comes off the centre: with origin
  // (0, 0), mark_x 14 and height 32 the box starts at (10, 12) and the centre is (14, 16).
  ContainerAt({.position = origin, .nested = true, .skipBefore = true, .skipAfter = true}, [&] {
    RadioButton({.name = "RadioHoverCircle",
                 .position = ImVec2(origin.x + mark_x - 4, origin.y + height / 2 - 4),
                 .radius = 4,
                 .thickness = 1,
                 .outlineColor = theme.GetBorderColor("border-color"),
                 .fillColor = theme.GetBackgroundColor("background-color"),
                 .segments = kMarkSegments},
                {});
  });
}

// The filled dot of the selected row.
void DrawMark(ImU32 colour, float mark_x, float height) {
  // Shares the ring's centre with a radius one smaller: 14 - 3 = 11 and 32 / 2 - 3 = 13 give the
  // corner (11, 13), so on a hovered selected row the dot sits inside the ring.
  RadioButton({.name = "RadioCircle",
               .position = ImVec2(mark_x - 3, height / 2 - 3),
               .radius = 3,
               .thickness = 1,
               .outlineColor = colour,
               .fillColor = colour,
               .segments = kMarkSegments},
              {});
}

}  // namespace

void RadioMenuItem(const RadioMenuItemDesc& d, Element* row_element) {
  const ThemeRef theme = ThemeRef::Current(1.0f);
  const bool enabled = d.enabled.value_or(true);
  const bool selected = d.selected.value_or(false);
  const FontDescription key_font = d.keyFont.value_or(kKeyFont);
  const FontDescription caption_font = d.captionFont.value_or(kCaptionFont);
  const float mark_x = d.markPosition.value_or(ImVec2(14, 0)).x;
  const Padding padding = d.captionPadding.value_or(kCaptionPadding);
  const float rounding = d.cornerRounding.value_or(16.0f);
  const ImVec2 key_position = d.keyPosition.value_or(ImVec2(22, 6));
  const ImU32 mark_color = d.markColor.value_or(theme.GetColor("marker-color"));
  const float height = d.height.value_or(kMenuItemHeight);
  const ImVec2 available = ImGui::GetContentRegionAvail();

  // Recorded on the row's element, not on the caption's element opened below, and before the
  // button is submitted, so the value is kept even when the button is clipped.
  if (row_element != nullptr) ControlStateMap::TryEmplace(*row_element).checked = selected;

  {
    // The caption's font and spacing must be active before the caption is measured, since the
    // measured size places the text later. These scopes and the disabled state end with this block
    // and do not reach the dot or the key text.
    ScopedFont font(caption_font);
    ScopedLetterSpacing spacing(kMenuItemLetterSpacing);
    const std::int32_t state = enabled ? kControlNormal : kControlDisabled;
    ScopedDisabledState disabled(state);
    const ImVec2 caption = CalcTextSize(d.caption);
    const ImVec2 size(
        available.x == 0 ? std::min(caption.x + padding.left + padding.right, available.x)
                         : available.x,
        available.y == 0 ? std::min(caption.y + padding.top + padding.bottom, available.y)
                         : available.y);
    // Taken before ItemSize moves the cursor. This is the window-local start of the row, used for
    // the text and the ring; the hit rectangle and the highlight need screen coordinates and use
    // the screen position below.
    const ImVec2 origin = ImGui::GetCursorPos();
    bool clicked = false;
    int interaction = kInteractionNone;
    {
      Element* element = nullptr;
      ScopedElement scope(d.caption, &element);
      ImGui::BeginGroup();
      ImGuiWindow* window = ImGui::GetCurrentWindow();
      // An empty caption would hash to the region's own id, which the library refuses for an item.
      const std::string_view id_text = d.caption.empty() ? kEmptyCaptionId : d.caption;
      // The end pointer is passed because a string_view need not be null-terminated.
      const ImGuiID id = window->GetID(id_text.data(), id_text.data() + id_text.size());
      const ImVec2 screen = ImGui::GetCursorScreenPos();
      const ImRect rect(screen, ImVec2(screen.x + size.x, screen.y + size.y));
      ImGui::ItemSize(size);
      // A clipped row skips hit testing and drawing, which leaves clicked false and the
      // interaction at none for the code after the group.
      if (ImGui::ItemAdd(rect, id)) {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        const ImGuiButtonFlags flags =
            (g.CurrentItemFlags & ImGuiItemFlags_ButtonRepeat) != 0 ? ImGuiButtonFlags_Repeat : 0;
        bool hovered = false;
        bool held = false;
        clicked = ImGui::ButtonBehavior(rect, id, &hovered, &held, flags);
        // Releasing Enter on the focused row counts as a click, next to whatever ButtonBehavior
        // reports.
        if (enabled && ImGui::IsItemFocused() &&
            ImGui::IsKeyReleased(ImGui::GetKeyIndex(ImGuiKey_Enter))) {
          clicked = true;
        }
        // Held wins over hovered, so pressing the row removes the ring while the highlight, which
        // needs only some interaction, stays.
        interaction = held ? kInteractionHeld : hovered ? kInteractionHovered : kInteractionNone;
        if (element != nullptr) {
          ElementState& record = ControlStateMap::TryEmplace(*element);
          record.itemId = id;
          record.localPosition = origin;
          record.size = size;
          record.globalPosition = screen;
          record.state = state;
          record.SetText(d.caption);
        }
        // Zero stands for no highlight; a disabled row gets none even under the pointer.
        const ImU32 highlight = !enabled || interaction == kInteractionNone
                                    ? 0
                                    : theme.GetBackgroundColor("unaccented_hover_background-color");
        if (highlight != 0) {
          window->DrawList->AddRectFilled(rect.Min, rect.Max, highlight, rounding);
        }
        const ImVec2 inner_min(origin.x + padding.left, origin.y + padding.top);
        // Clamped at zero so that padding larger than the row cannot give a negative text box.
        const ImVec2 inner(std::max(0.0f, size.x - padding.left - padding.right),
                           std::max(0.0f, size.y - padding.top - padding.bottom));
        // The text box never exceeds the padded area, and its height centres the caption: a
        // 20-pixel text in a 32-pixel area starts (32 - 20) / 2 = 6 below the area's top.
        const ImVec2 box(std::min(caption.x, inner.x), std::min(caption.y, inner.y));
        ColoredTextRotated(
            {.position = ImVec2(inner_min.x, inner_min.y + (inner.y - box.y) / 2),
             .color = theme.GetTextColor(enabled ? "text-color" : "disabled_text-color"),
             .text = d.caption,
             .boxWidth = box.x,
             .name = "Text"});
        // The ring only while hovered and not held.
        if (interaction == kInteractionHovered) DrawHoverRing(theme, origin, mark_x, height);
      }
      ImGui::EndGroup();
    }
    // EndGroup moves the cursor past the group; putting it back lets the following layers overlay
    // the row instead of stacking under it.
    ImGui::SetCursorPos(origin);
    // Runs after the group and the caption's element are closed. The callback is called without a
    // check for its presence, so an enabled row must supply one.
    if (clicked && enabled) d.onClick();
    if (interaction != kInteractionNone) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }

  if (selected) DrawMark(mark_color, mark_x, height);

  // Submitted last so that the key text lies over the highlight. It uses the label colour whether
  // or not the row is enabled.
  ScopedCursorPos at(key_position);
  ScopedFont font(key_font);
  ScopedLetterSpacing spacing(kMenuItemLetterSpacing);
  ImGui::PushStyleColor(ImGuiCol_Text,
                        ImGui::ColorConvertU32ToFloat4(theme.GetTextColor("label_text-color")));
  Text({.text = d.keyText, .maxWidth = available.x, .elementName = "KeyText"});
  ImGui::PopStyleColor();
}

// The element is fetched before the region opens so that the body can record the checked value on
// the row itself. The default height here must match the one in RadioMenuItem, which centres the
// mark by it.
void RadioMenuRow(const RadioMenuItemDesc& d) {
  Element* element = nullptr;
  ScopedElement scope(d.name, &element);
  MenuItemRow({.name = d.name,
               .width = d.width,
               .height = d.height.value_or(kMenuItemHeight),
               .visible = d.visible},
              [&] { RadioMenuItem(d, element); });
}

}  // namespace quor::appcore::ui
