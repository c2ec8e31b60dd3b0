// Menu rows.
#include "appcore/graphics/controls_menu_item.h"

#include <string>

#include "appcore/graphics/controls_button.h"
#include "appcore/graphics/controls_detail.h"
#include "appcore/graphics/controls_text.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/theme.h"

namespace quor::appcore::ui {

namespace {

constexpr float kMarkRadius = 8.0f;
constexpr float kMarkOffset = 16.0f;
constexpr float kMarkThickness = 1.5f;
// Between the mark and the label.
constexpr float kMarkGap = 12.0f;

}  // namespace

// The name goes into the id and the label into the drawn text, so two rows may show the same label
// as long as their names differ.
void MenuItem(const MenuItemDescriptor& d, FunctionRef<void(int)> body) {
  const std::string label = "menu_item" + std::string(d.name);
  // A group around the row, so that the next row stands below it.
  detail::GroupScope group;
  ClickableControl({.position = ImGui::GetCursorPos(),
                    .size = d.size,
                    .label = label,
                    .onActivate = d.onClick},
                   [&](int interaction) {
                     const ImVec2 origin = ImGui::GetCursorPos();
                     // Measured without the part from "##" on, to match the text cut at the same
                     // mark below; otherwise the centring would use a size that is not drawn.
                     const ImVec2 text = CalcTextSize(d.label, true);
                     // Text reads ImGuiCol_Text while it draws, so the colour is pushed around it
                     // and popped before the body, which then draws in the surrounding colour.
                     ImGui::PushStyleColor(ImGuiCol_Text, interaction == kInteractionNone
                                                              ? d.textColor
                                                              : d.hoverTextColor);
                     {
                       // A label 16 high in a row of 32 starts 8 below the top. The inner block
                       // ends this scope before the body runs, so the body finds the cursor back
                       // at the row's corner, on which RadioMenuItem builds its mark.
                       ScopedCursorPos at(ImVec2(origin.x + d.labelOffset,
                                                 origin.y + (d.size.y - text.y) * 0.5f));
                       Text({.text = d.label.substr(0, d.label.find("##")),
                             .maxWidth = d.size.x - d.labelOffset,
                             .elementName = "Text"});
                     }
                     ImGui::PopStyleColor();
                     body(interaction);
                   });
}

void RadioMenuItem(const RadioMenuItemDescriptor& d, Body body) {
  const ThemeRef theme = ThemeRef::Current(1.0f);
  const float height = d.height.value_or(kRadioMenuItemHeight);
  const float width = d.width.value_or(ImGui::GetContentRegionAvail().x);
  const ImU32 text_colour = d.textColor.value_or(theme.GetTextColor("text-color"));
  const ImU32 hover_colour = d.hoverTextColor.value_or(theme.GetTextColor("hover_text-color"));
  const ImU32 mark_colour = d.markColor.value_or(theme.GetIconColor("primary_icon-color"));
  const float radius = d.markRadius.value_or(kMarkRadius);
  const float mark_offset = d.markOffset.value_or(kMarkOffset);
  ScopedElement element(d.name);
  // The label starts after the mark: with the defaults 16 + 2 × 8 + 12 = 44 from the left edge. A
  // wider mark or offset pushes the label along and narrows its room by as much.
  MenuItem({.name = d.name,
            .label = d.label,
            .size = ImVec2(width, height),
            .textColor = text_colour,
            .hoverTextColor = hover_colour,
            .labelOffset = mark_offset + 2.0f * radius + kMarkGap,
            .onClick = d.onClick},
           [&](int) {
             const ImVec2 origin = ImGui::GetCursorScreenPos();
             const ImVec2 centre(origin.x + mark_offset + radius, origin.y + height * 0.5f);
             ImDrawList* draw_list = ImGui::GetWindowDrawList();
             // The stroke is centred on its path, so the radius gives up half the thickness: a
             // path of 7.25 with a stroke of 1.5 ends exactly at 8. The 0 lets ImGui choose the
             // number of segments.
             draw_list->AddCircle(centre, radius - kMarkThickness * 0.5f, mark_colour, 0,
                                  kMarkThickness);
             if (d.selected) draw_list->AddCircleFilled(centre, radius * 0.5f, mark_colour);
             body();
           });
}

}  // namespace quor::appcore::ui
