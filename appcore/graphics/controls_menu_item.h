// Menu rows: a clickable row with its label, and the language popup's radio row (a row with a
// radio mark that is filled when the row is the selected one).
//   ui::RadioMenuItem({.name = "ru", .label = "Русский", .selected = current == "ru",
//                      .onClick = [&] { Choose("ru"); }});
#pragma once

#include <imgui.h>

#include <optional>
#include <string_view>

#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/function_ref.h"

namespace quor::appcore::ui {

struct MenuItemDescriptor {
  // The row's element is "menu_item" followed by the name.
  std::string_view name{};
  std::string_view label{};
  ImVec2 size{};
  ImU32 textColor = 0;
  ImU32 hoverTextColor = 0;
  // Where the label starts, from the row's left edge.
  float labelOffset = 0.0f;
  FunctionRef<void()> onClick{};
};
// The row at the cursor as one clickable item: the label vertically centred, in the hover colour
// while the row is hovered or held, then the body with the row's interaction state.
void MenuItem(const MenuItemDescriptor& descriptor, FunctionRef<void(int)> body = {});

// The row height when the caller gives none.
inline constexpr float kRadioMenuItemHeight = 32.0f;

struct RadioMenuItemDescriptor {
  // Names the row's element.
  std::string_view name{};
  std::string_view label{};
  bool selected = false;
  // Default: the available width.
  std::optional<float> width{};
  // Default: kRadioMenuItemHeight.
  std::optional<float> height{};
  // Defaults: the theme's "text-color" and "hover_text-color".
  std::optional<ImU32> textColor{};
  std::optional<ImU32> hoverTextColor{};
  // Default: the theme's "primary_icon-color".
  std::optional<ImU32> markColor{};
  // Default: 8.
  std::optional<float> markRadius{};
  // From the row's left edge; default: 16.
  std::optional<float> markOffset{};
  FunctionRef<void()> onClick{};
};
// Fills the defaults (the theme at scale 1.0), enters the element of the name and draws the row
// with the radio mark before its label, then the body.
void RadioMenuItem(const RadioMenuItemDescriptor& descriptor, Body body = {});

}  // namespace quor::appcore::ui
