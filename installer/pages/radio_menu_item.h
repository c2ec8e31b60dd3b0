// One row of a popup's radio list (the language popup): a row-wide button with a rounded
// highlight under the pointer, the radio mark (a dot on the selected row, a ring while hovered),
// the short key text and the caption. The row records whether it is checked for the UI tests.
//   ui::RadioMenuRow({.name = "RU", .caption = "Русский", .onClick = choose_ru,
//                     .selected = current == "RU", .keyText = "RU", .width = 200});
#pragma once

#include <imgui.h>

#include <optional>
#include <string_view>

#include "appcore/graphics/controls_button.h"
#include "appcore/graphics/element.h"
#include "appcore/graphics/font_cache.h"
#include "appcore/graphics/function_ref.h"

namespace quor::appcore::ui {

struct RadioMenuItemDesc {
  // The row's key: names its region and element.
  std::string_view name{};
  // The row button's text, element name and item id.
  std::string_view caption{};
  FunctionRef<void()> onClick{};
  // Default true.
  std::optional<bool> enabled{};
  // Default false.
  std::optional<bool> selected{};
  // Default "Inter" 16 / 600.
  std::optional<FontDescription> keyFont{};
  std::string_view keyText{};
  // x: the mark's centre; default (14, 0). The mark is centred on the row's height.
  std::optional<ImVec2> markPosition{};
  // Default 0, 0, 50, 16.
  std::optional<Padding> captionPadding{};
  // Default 16.
  std::optional<float> cornerRounding{};
  // Default "Inter" 16 / 400.
  std::optional<FontDescription> captionFont{};
  // Default (22, 6).
  std::optional<ImVec2> keyPosition{};
  // Default the theme's "marker-color".
  std::optional<ImU32> markColor{};
  float width = 0.0f;
  // Default 32.
  std::optional<float> height{};
  // Present and false: the row is left out.
  std::optional<bool> visible{};
};

// The row's body inside its region, origin at the region's top-left; the row's element, when
// given, records the checked value.
void RadioMenuItem(const RadioMenuItemDesc& descriptor, Element* row_element = nullptr);

// The row container: enters the element of the name, opens the region "menu_item<name>" of
// width × height (ui::MenuItemRow) and draws the body in it.
void RadioMenuRow(const RadioMenuItemDesc& descriptor);

}  // namespace quor::appcore::ui
