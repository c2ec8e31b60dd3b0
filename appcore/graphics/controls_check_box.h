// Check boxes: a row of caller-drawn content with an optional check glyph, clickable as a whole.
// The caller keeps the checked value, draws each state and flips the value when activated; the
// element of the check box's name carries the value in its state record for UI tests.
//   ui::CheckBox({.name = "RunAfterInstall", .checked = &run, .onChecked = draw_ticked,
//                 .onUnchecked = draw_empty, .onActivate = [&] { run = !run; },
//                 .glyph = "Run the application"},
//                [](const ui::CheckBoxBox*, int) {});
#pragma once

#include <imgui.h>

#include <optional>
#include <string_view>

#include "appcore/graphics/controls_text.h"
#include "appcore/graphics/function_ref.h"

namespace quor::appcore::ui {

// Five numbers handed to the body as they are.
struct CheckBoxBox {
  ImVec2 first{};
  float middle = 0.0f;
  ImVec2 last{};
};

// Called with the box record (and kInteractionNone) to draw the content when there is no glyph,
// and with a null box and the interaction state as the clickable row's body.
using CheckBoxBody = FunctionRef<void(const CheckBoxBox* box, int interaction)>;

struct CheckBoxDescriptor {
  std::string_view name{};
  const bool* checked = nullptr;
  FunctionRef<void()> onChecked{};
  FunctionRef<void()> onUnchecked{};
  // On a release over the row after a press on it, or Enter while it has the focus.
  FunctionRef<void()> onActivate{};
  // Drawn as the text element "Text".
  std::optional<std::string_view> glyph{};
  // Default: "#FFFFFF" at 100 %.
  std::optional<ImU32> glyphColor{};
  ImVec2 glyphOffset{};
  CheckBoxBox box{};
};

void CheckBox(const CheckBoxDescriptor& descriptor, CheckBoxBody body = {});

// The pages' two-look toggle: the look of the state, then the label (or, without one, the
// content), clickable as a whole.
struct ToggleItemDescriptor {
  std::string_view name{};
  const bool* checked = nullptr;
  FunctionRef<void()> checkedLook{};
  FunctionRef<void()> uncheckedLook{};
  FunctionRef<void()> onClick{};
  std::optional<std::string_view> label{};
  std::optional<ImU32> labelColor{};
  ImVec2 labelOffset{};
};
void ToggleItem(const ToggleItemDescriptor& descriptor, Body content = {});

// A mark and a label on one line, clickable as a whole; the label may be underlined.
struct TextWithIconDescriptor {
  std::string_view name{};
  bool on = false;
  FunctionRef<void()> iconOn{};
  FunctionRef<void()> iconOff{};
  FunctionRef<void()> onClick{};
  std::optional<std::string_view> text{};
  std::optional<ImU32> textColor{};
  ImVec2 labelOffset{};
  // In the text colour.
  std::optional<TextUnderline> underline{};
};
void TextWithIcon(const TextWithIconDescriptor& descriptor);

}  // namespace quor::appcore::ui
