// The page action button.
#include "installer/pages/page_action_button.h"

#include <imgui_internal.h>

#include <algorithm>

#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/theme.h"
#include "installer/pages/page_controls.h"

namespace quor::appcore::ui {

namespace {

// Draws one pill-shaped button per call and handles its input in the same pass. The button type is
// first resolved into a set of theme colours, then the button is measured, placed and registered
// with ImGui, and the reported interaction picks which text, border and background colour are
// painted. The fill, border, label and caller's content follow in that order, and the click action
// runs after them. Nothing is kept here between frames: that is left to ImGui's item state and the
// record in ControlStateMap.
struct OutlineKeys {
  std::string_view border;
  std::string_view hoverBorder;
  std::string_view pressedBackground;
};

// Through the library's float conversion, which applies the style alpha (the disabled fade).
ImU32 Faded(ImU32 color) { return ImGui::GetColorU32(ImGui::ColorConvertU32ToFloat4(color)); }

}  // namespace

// The switch has no default, so a number cast to the enum from outside its four values reaches the
// final return, and StyledButton then draws nothing.
std::optional<StyledButtonStyle> ResolveStyledButtonStyle(StyledButtonType type,
                                                          float border_width) {
  const ThemeRef theme = ThemeRef::Current(1.0f);
  StyledButtonStyle style;
  // Only handed on to the content callback: StyledButton strokes its border from the descriptor's
  // width.
  style.borderWidth = border_width;
  switch (type) {
    case StyledButtonType::PrimaryOutline:
    case StyledButtonType::SecondaryOutline: {
      const bool primary = type == StyledButtonType::PrimaryOutline;
      const OutlineKeys keys =
          primary ? OutlineKeys{"primary_border-color", "primary_hover_border-color",
                                "primary_background-color"}
                  : OutlineKeys{"secondary_border-color", "secondary_hover_border-color",
                                "secondary_background-color"};
      style.text = theme.GetTextColor("text-color");
      style.disabledText = theme.GetTextColor("disabled_text-color");
      style.border = theme.GetBorderColor(keys.border);
      style.hoveredBorder = theme.GetBorderColor(keys.hoverBorder);
      // Pressed reads the hover key again.
      style.pressedBorder = style.hoveredBorder;
      style.disabledBorder = theme.GetBorderColor("disabled_border-color");
      const ImU32 background = theme.GetBackgroundColor("background-color");
      // Rest, hover and disabled share one background, so an outlined button shows hover by its
      // border alone and a press by its fill too.
      style.background = background;
      style.hoveredBackground = background;
      style.pressedBackground = theme.GetBackgroundColor(keys.pressedBackground);
      style.disabledBackground = background;
      return style;
    }
    case StyledButtonType::ContrastPrimary:
    case StyledButtonType::ContrastPale: {
      const bool primary = type == StyledButtonType::ContrastPrimary;
      style.text = theme.GetTextColor(primary ? "contrast_text-color" : "text-color");
      style.disabledText = theme.GetTextColor("disabled_text-color");
      // Filled looks have an invisible border.
      style.border = 0;
      // The three state borders stay absent here, so ColoursFor falls back to the border of 0,
      // which is fully transparent, in each state.
      style.background = theme.GetBackgroundColor(primary ? "contrast_primary_background-color"
                                                          : "contrast_pale_background-color");
      style.hoveredBackground =
          theme.GetBackgroundColor(primary ? "contrast_primary_hover_background-color"
                                           : "contrast_pale_hover_background-color");
      style.pressedBackground =
          theme.GetBackgroundColor(primary ? "contrast_primary_active_background-color"
                                           : "contrast_pale_active_background-color");
      style.disabledBackground = theme.GetBackgroundColor("background-color");
      return style;
    }
  }
  return std::nullopt;
}

namespace {

// The field order matters: ColoursFor fills this by position and StyledButton unpacks it by
// position.
struct ButtonColours {
  ImU32 text;
  ImU32 border;
  ImU32 background;
};

// The colours of the button's state: disabled, held, hovered or at rest.
ButtonColours ColoursFor(const StyledButtonStyle& style, std::int32_t control_state,
                         int interaction) {
  // Disabled is tested before the interaction, so a disabled button keeps its disabled colours
  // even when it is passed as hovered or held.
  if (control_state == kControlDisabled) {
    return {style.disabledText, style.disabledBorder.value_or(style.border),
            style.disabledBackground};
  }
  if (interaction == kInteractionHeld) {
    return {style.text, style.pressedBorder.value_or(style.border), style.pressedBackground};
  }
  if (interaction == kInteractionHovered) {
    return {style.text, style.hoveredBorder.value_or(style.border), style.hoveredBackground};
  }
  return {style.text, style.border, style.background};
}

}  // namespace

void StyledButton(const StyledButtonDescriptor& d, StyledButtonContent content) {
  // Font and letter spacing must be in force before the label is measured, or the automatic size
  // would not fit the text drawn later.
  ScopedFont font(d.font);
  ScopedLetterSpacing spacing(d.letterSpacing);
  const std::int32_t control_state = d.controlState.value_or(kControlNormal);
  ScopedDisabledState disabled(control_state);
  ItemScope item(LayoutState::Get());
  item.RunSeparatorsBefore();
  // The button places itself: the page's cursor stays where it was.
  const ImVec2 cursor = ImGui::GetCursorPos();
  ImGui::BeginGroup();
  // The early returns below leave only this lambda, so EndGroup, the cursor reset and the trailing
  // separators run on every path and the group stays balanced.
  [&] {
    std::optional<StyledButtonStyle> style = ResolveStyledButtonStyle(d.type, d.borderWidth);
    if (!style) return;
    // Left absent when the caller gave no state, so the content callback can tell "not given" from
    // normal; its control_state argument is kControlNormal in both cases.
    if (d.controlState) style->controlState = control_state;
    const ImVec2 label = CalcTextSize(d.label, true);
    const ImVec2 available = ImGui::GetContentRegionAvail();
    // Each axis is resolved on its own. With size (0, 48), a label 100 wide and 24 of padding on
    // each side, the button is 148 × 48, or 120 × 48 if only 120 is available.
    const ImVec2 size(
        d.size.x == 0 ? std::min(label.x + d.padding.left + d.padding.right, available.x)
                      : d.size.x,
        d.size.y == 0 ? std::min(label.y + d.padding.top + d.padding.bottom, available.y)
                      : d.size.y);
    const ImVec2 max = ImGui::GetContentRegionMax();
    // A region maximum of (560, 400), a size of (148, 48) and an alignment of (0.5, 1) give (206,
    // 352): centred, at the bottom.
    const ImVec2 position((max.x - size.x) * d.alignment.x, (max.y - size.y) * d.alignment.y);
    ScopedCursorPos at(position);
    Element* element = nullptr;
    ScopedElement scope(d.name, &element);
    LayoutState::Get().SetItemFlags({.skipBefore = true, .skipAfter = true});
    ItemScope nested(LayoutState::Get());

    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Hashed from a begin and end pointer because a string_view need not end in NUL. Two buttons
    // of the same name under the same ID stack would share an id and disturb each other's input.
    const ImGuiID id = window->GetID(d.name.data(), d.name.data() + d.name.size());
    // Screen coordinates, which hit testing and the draw list need; position above is
    // window-local, which the cursor functions need.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImRect rect(origin, ImVec2(origin.x + size.x, origin.y + size.y));
    ImGui::ItemSize(size);
    // False when the rectangle is clipped away: the room is already taken by ItemSize, but no
    // input, record, painting or content follows.
    if (!ImGui::ItemAdd(rect, id)) return;
    bool hovered = false;
    bool held = false;
    bool pressed = ImGui::ButtonBehavior(rect, id, &hovered, &held, 0);
    // IsItemFocused refers to the last item added, so this has to come before anything else is
    // drawn. Mouse and Enter set the same flag, so both in one frame still run the action once.
    if (ImGui::IsItemFocused() && ImGui::IsKeyReleased(ImGui::GetKeyIndex(ImGuiKey_Enter)) &&
        control_state != kControlDisabled) {
      pressed = true;
    }
    // Held goes first because a pressed button is usually hovered as well, and it can stay held
    // while the pointer is dragged off it.
    const int interaction =
        held ? kInteractionHeld : (hovered ? kInteractionHovered : kInteractionNone);
    // The UI-testing layer clicks what was reported with its place: the rectangle too.
    if (const TestEngineItemHooks* hooks = CurrentTestEngineItemHooks()) {
      if (hooks->itemAdd != nullptr) hooks->itemAdd(id, rect.Min, rect.Max);
      if (hooks->itemInfo != nullptr) hooks->itemInfo(id, d.label, 0);
    }

    if (element != nullptr) {
      ElementState& record = ControlStateMap::TryEmplace(*element);
      record.itemId = id;
      record.localPosition = position;
      record.size = size;
      record.globalPosition = origin;
      record.state = d.controlState ? control_state : kControlNormal;
      record.SetText(d.label);
    }

    const auto [text, border, background] = ColoursFor(*style, control_state, interaction);

    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Half the height turns both ends into semicircles: 24 for a height of 48.
    const float rounding = size.y / 2;
    draw->AddRectFilled(rect.Min, rect.Max, Faded(background), rounding);
    if (d.borderWidth > 0) {
      // A stroke is centred on its path, so the path moves in by half the width to keep the stroke
      // within the fill: 1 px for a width of 2.
      const float inset = d.borderWidth / 2;
      draw->AddRect(ImVec2(rect.Min.x + inset, rect.Min.y + inset),
                    ImVec2(rect.Max.x - inset, rect.Max.y - inset), Faded(border), rounding, 0,
                    d.borderWidth);
    }
    const ImVec2 inner_min(d.padding.left, d.padding.top);
    const ImVec2 inner_max(size.x - d.padding.right, size.y - d.padding.bottom);
    // Clamped at 0, so padding larger than the button gives an empty box and not a negative one.
    const ImVec2 box(std::min(label.x, std::max(0.0f, inner_max.x - inner_min.x)),
                     std::min(label.y, std::max(0.0f, inner_max.y - inner_min.y)));
    // Centres the label between the paddings: a width of 148, paddings of 24 and a label 80 wide
    // start the text at (24 + 124 − 80) / 2 = 34 from the left edge. Without "##", find returns
    // npos and substr keeps the whole label.
    ColoredTextRotated({.position = ImVec2(position.x + (inner_min.x + inner_max.x - box.x) / 2,
                                           position.y + (inner_min.y + inner_max.y - box.y) / 2),
                        .color = text,
                        .text = d.label.substr(0, d.label.find("##")),
                        .boxWidth = box.x,
                        .name = "Text"});
    ContainerAt({.position = position, .nested = true},
                [&] { content(*style, control_state, interaction); });

    // The state is checked again because only the Enter path above has tested it, not the press
    // reported by ButtonBehavior.
    if (pressed && control_state != kControlDisabled) d.onClick();
    if (interaction != kInteractionNone) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }();
  ImGui::EndGroup();
  // Must follow EndGroup, which itself moves the cursor past the group.
  ImGui::SetCursorPos(cursor);
  item.RunSeparatorsAfter();
}

}  // namespace quor::appcore::ui
