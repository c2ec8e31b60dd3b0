// The install options of the welcome page and the controls they are drawn with: the themed check
// box (its box, outline and check glyphs and its label from the theme), the options group and the
// named row of the install-type cards.
//   ui::ThemedCheckBox({.name = "CheckBoxAutoStart", .onClick = toggle, .checked = on,
//                       .label = "Запускать при старте системы"});
#pragma once

#include <imgui.h>

#include <string_view>

#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/function_ref.h"
#include "installer/pages/page_context.h"

namespace quor::appcore::ui {

struct ThemedCheckBoxDescriptor {
  // The region's name and element.
  std::string_view name{};
  FunctionRef<void()> onClick{};
  bool checked = false;
  // UTF-8; may be empty (a 16 × 16 box alone).
  std::string_view label{};
};
// One check box as one layout item: a region as wide as the label plus 20 and 18 high, the box,
// its outline (the hover colour while the pointer is over the region) and, when checked, the mark.
// onClick runs at most once per frame.
void ThemedCheckBox(const ThemedCheckBoxDescriptor& descriptor);

// The body as one item, shifted once by the shift, its direct items followed by the spacing.
void OptionsGroup(ImVec2 spacing, ImVec2 shift, Body body);

struct ChildRowDescriptor {
  std::string_view name{};
  ImVec2 size{};
  bool sameLine = false;
  ImVec2 spacing{};
};
// A named region of the size whose direct items stand on one line (when asked) and are followed
// by the spacing.
void ChildRow(const ChildRowDescriptor& descriptor, Body body);

}  // namespace quor::appcore::ui

namespace quor::shared::setup::web::installer::pages {

// The options the model's draw flags show, each posting its signal with the negation of the
// model's value at the moment of the click; the power-on row carries the information glyph with
// its tooltip.
void DrawInstallOptions(const PageContext& page);
// How many options the model's draw flags show, and the height of one option's row.
int ShownInstallOptions(const WindowModel& model) noexcept;
inline constexpr float kInstallOptionHeight = 18.0f;

}  // namespace quor::shared::setup::web::installer::pages
