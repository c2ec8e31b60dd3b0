// One choice of the proxy menu's radio groups: a round mark (a ring, with a dot when selected)
// and a label, the whole row clickable. The caller says which row is selected and what a click
// means; a disabled row draws in the disabled colours and ignores clicks.
//   ui::RadioOption({.name = "ProxyServer", .shift = {2, 3}, .labelOffset = {4, -3},
//                    .font = {"Inter", 14, 400, 1.0f}, .outerRadius = 6, .innerRadius = 4,
//                    .ringThickness = 1, .onClick = choose, .selected = option == 0,
//                    .text = label});
#pragma once

#include <imgui.h>

#include <string_view>

#include "appcore/graphics/font_cache.h"
#include "appcore/graphics/function_ref.h"

namespace quor::appcore::ui {

struct RadioOptionDescriptor {
  // The row's region and element.
  std::string_view name{};
  // The cursor moves by it before the row and once more inside it.
  ImVec2 shift{};
  // Of the label; left out for an empty text.
  ImVec2 labelOffset{};
  FontDescription font{};
  float outerRadius = 0.0f;
  float innerRadius = 0.0f;
  float ringThickness = 0.0f;
  FunctionRef<void()> onClick{};
  bool selected = false;
  bool enabled = true;
  std::string_view text{};
};

// The row at the cursor as one layout item: a region of (label width + 16 + label offset x) × 19,
// or 16 × 16 without a text, holding the mark-and-label item "RadioButton".
void RadioOption(const RadioOptionDescriptor& descriptor);

}  // namespace quor::appcore::ui
