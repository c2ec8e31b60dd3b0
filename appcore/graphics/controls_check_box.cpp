// Check boxes and the toggles built on them.
#include "appcore/graphics/controls_check_box.h"

#include <imgui_internal.h>

#include "appcore/graphics/controls_detail.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/layout.h"

namespace quor::appcore::ui {

namespace {

// Pushes one style colour and pops one, so nested scopes must end in reverse order.
class TextColorScope {
 public:
  explicit TextColorScope(ImU32 color) { ImGui::PushStyleColor(ImGuiCol_Text, color); }
  TextColorScope(const TextColorScope&) = delete;
  TextColorScope& operator=(const TextColorScope&) = delete;
  ~TextColorScope() { ImGui::PopStyleColor(); }
};

// The check box with an optional underline under its glyph.
void CheckBoxRow(const CheckBoxDescriptor& d, const std::optional<TextUnderline>& underline,
                 CheckBoxBody body) {
  // Taken before the row moves the cursor, so that the clickable area can be laid exactly over the
  // row.
  const ImVec2 origin = ImGui::GetCursorPos();
  // Read only after the block below has closed its measuring scope and its group.
  ImVec2 measured;
  {
    detail::GroupScope group;
    ImVec2* size = &measured;
    ScopedItemSize measure(size);
    const bool horizontal = true;
    ScopedSameLine row(horizontal);
    Element* element = nullptr;
    ScopedElement scope(d.name, &element);
    detail::ItemGroup([&] {
      // A null pointer counts as unchecked.
      const bool checked = d.checked != nullptr && *d.checked;
      if (element != nullptr) ControlStateMap::TryEmplace(*element).checked = checked;
      // The look as one item of the row, so that the glyph or the content stands beside it.
      detail::LayoutItem({}, checked ? d.onChecked : d.onUnchecked);
      if (d.glyph) {
        // The same colour goes to the text and its underline, so the default applies to both.
        const ImU32 colour = d.glyphColor ? *d.glyphColor : ParseHexColor("#FFFFFF", 100);
        TextColorScope text_colour(colour);
        ScopedCursorShift shift(d.glyphOffset);
        Text({.text = *d.glyph,
              .underline = underline,
              .underlineColor = colour,
              .elementName = "Text"});
      } else {
        // Without a glyph the body runs twice a frame: here with the box to draw content, then
        // below with null. With a glyph only the null call happens.
        body(&d.box, kInteractionNone);
      }
    });
  }
  // The row must be drawn first because its measured size becomes the clickable size. The whole
  // row then reacts, not just the mark.
  ClickableControl(
      {.position = origin, .size = measured, .label = d.name, .onActivate = d.onActivate},
      [&](int interaction) { body(nullptr, interaction); });
}

}  // namespace

void CheckBox(const CheckBoxDescriptor& d, CheckBoxBody body) {
  CheckBoxRow(d, std::nullopt, body);
}

// Content is drawn only for the call that carries a box; otherwise the clickable pass would draw
// it a second time. With a label set, that call never comes and content is not drawn.
void ToggleItem(const ToggleItemDescriptor& d, Body content) {
  CheckBox({.name = d.name,
            .checked = d.checked,
            .onChecked = d.checkedLook,
            .onUnchecked = d.uncheckedLook,
            .onActivate = d.onClick,
            .glyph = d.label,
            .glyphColor = d.labelColor,
            .glyphOffset = d.labelOffset},
           [&](const CheckBoxBox* box, int) {
             if (box != nullptr) content();
           });
}

// Calls CheckBoxRow directly because CheckBox always passes no underline. The checked pointer
// refers to the caller's descriptor, which outlives this call.
void TextWithIcon(const TextWithIconDescriptor& d) {
  CheckBoxRow({.name = d.name,
               .checked = &d.on,
               .onChecked = d.iconOn,
               .onUnchecked = d.iconOff,
               .onActivate = d.onClick,
               .glyph = d.text,
               .glyphColor = d.textColor,
               .glyphOffset = d.labelOffset},
              d.underline, {});
}

}  // namespace quor::appcore::ui
