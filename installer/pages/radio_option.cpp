// The proxy menu's radio option row.
#include "installer/pages/radio_option.h"

#include <cmath>
#include <optional>

#include "appcore/graphics/controls_check_box.h"
#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/controls_detail.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/shapes.h"
#include "appcore/graphics/theme.h"

namespace quor::appcore::ui {

namespace {

// Draws one radio choice as a round mark with an optional label. RadioOption measures the label,
// reserves a region as a single layout item and lets DrawOptionBody fill it; the body picks its
// colours from the enabled, selected and hovered states and passes two mark-drawing callbacks to
// TextWithIcon. No state is kept between frames here: selection comes in with the descriptor, and
// a click goes out through its callback.
constexpr float kRadioLetterSpacing = -0.0141f;
constexpr float kMarkWidth = 16.0f;
constexpr float kRadioRowHeight = 19.0f;
// Dear ImGui picks the segment count from the radius: the same round look as a fixed count at
// radius 6, without hundreds of vertices per mark.
constexpr int kAutomaticSegments = 0;

// What the row's state decides: one colour for ring and dot alike, one for the label, and whether
// the label is underlined.
struct OptionColors {
  ImU32 mark = 0;
  ImU32 label = 0;
  bool underline = false;
};

// The order of the tests sets the priority: disabled, then selected, then hovered. A selected row
// therefore looks the same under the pointer, and the underline appears just on an enabled,
// unselected, hovered row.
OptionColors ColorsOf(const ThemeRef& theme, bool enabled, bool selected, bool hovered) {
  if (!enabled) {
    return {selected ? theme.GetBackgroundColor("contrast_primary_disabled_background-color")
                     : theme.GetTextColor("disabled_text-color"),
            theme.GetTextColor("disabled_text-color"), false};
  }
  if (selected) {
    return {theme.GetBackgroundColor("contrast_primary_background-color"),
            theme.GetTextColor("text-color"), false};
  }
  if (hovered) {
    return {theme.GetBackgroundColor("contrast_primary_background-color"),
            theme.GetTextColor("label_text-color"), true};
  }
  return {theme.GetBorderColor("unaccented_border-color"), theme.GetTextColor("label_text-color"),
          false};
}

// The row window's cursor plus its content start and the radius, in whole pixels, as the
// circle's explicit centre (which the circle takes relative to the content start).
ImVec2 MarkCentre(float radius) {
  // Rounding is done on the sum with the content start, which is then taken off again. With cursor
  // 2, start 10.3 and radius 6, floor(18.3) - 10.3 = 7.7, which lands on pixel 18 once the start
  // is added back. Rounding the relative value alone would keep the start's fraction.
  const ImVec2 cursor = ImGui::GetCursorPos();
  const ImVec2 start = detail::ContentStart();
  return ImVec2(std::floor(cursor.x + start.x + radius) - start.x,
                std::floor(cursor.y + start.y + radius) - start.y);
}

void DrawOptionBody(const RadioOptionDescriptor& d, const ThemeRef& theme, ImVec2 label_offset) {
  // Asks about the whole row window, so the pointer over the mark changes the label too.
  const bool hovered = ImGui::IsWindowHovered();
  const OptionColors colors = ColorsOf(theme, d.enabled, d.selected, hovered);
  const int state = d.enabled ? 0 : ScopedDisabledState::kDisabledState;
  ScopedDisabledState disabled(state);
  ScopedFont font(d.font);
  ScopedLetterSpacing spacing(kRadioLetterSpacing);
  auto ring_with_dot = [&] {
    // Computed once, before the ring is drawn, and given to both circles, so the dot stays
    // concentric whatever the ring does to the cursor.
    const ImVec2 centre = MarkCentre(d.outerRadius);
    RadioButton({.name = "OuterCircleRadioButton",
                 .radius = d.outerRadius,
                 .thickness = d.ringThickness,
                 .outlineColor = colors.mark,
                 .segments = kAutomaticSegments,
                 .centre = centre},
                [&] {
                  RadioButton({.name = "InnerCircleRadioButton",
                               .radius = d.innerRadius,
                               .fillColor = colors.mark,
                               .segments = kAutomaticSegments,
                               .centre = centre},
                              {});
                });
  };
  // The unselected mark is a single circle, so it has no second shape to line up with and is
  // placed without an explicit centre.
  auto ring = [&] {
    RadioButton({.name = "OuterCircleRadioButton",
                 .radius = d.outerRadius,
                 .thickness = d.ringThickness,
                 .outlineColor = colors.mark,
                 .segments = kAutomaticSegments},
                {});
  };
  const TextUnderline underline =
      colors.underline ? TextUnderline{.thickness = 1, .offset = {0, 1}} : TextUnderline{};
  // An empty text becomes nullopt, so the item is told there is no label rather than given a blank
  // one. Both mark callbacks are named locals and so outlive this call.
  TextWithIcon({.name = "RadioButton",
                .on = d.selected,
                .iconOn = ring_with_dot,
                .iconOff = ring,
                .onClick = d.onClick,
                .text = d.text.empty() ? std::nullopt : std::optional<std::string_view>(d.text),
                .textColor = colors.label,
                .labelOffset = label_offset,
                .underline = underline});
}

}  // namespace

void RadioOption(const RadioOptionDescriptor& d) {
  const ThemeRef theme = ThemeRef::Current(1.0f);
  const bool has_text = !d.text.empty();
  // The offset is dropped without a text, matching the 16 × 16 region that leaves no room for a
  // label.
  const ImVec2 label_offset = has_text ? d.labelOffset : ImVec2(0, 0);
  // A label 50 wide with an offset of 4 gives 50 + 16 + 4 = 70 by 19.
  const ImVec2 size =
      has_text ? ImVec2(CalcTextSizeWithFont(d.text, d.font).x + kMarkWidth + label_offset.x,
                        kRadioRowHeight)
               : ImVec2(kMarkWidth, kMarkWidth);
  // The first of two equal shifts: with (2, 3) the region ends up (4, 6) from the starting cursor.
  // This one lies outside the group, while the one inside it counts towards the item's extent.
  ScopedCursorShift outer(d.shift);
  ItemScope item(LayoutState::Get());
  item.RunSeparatorsBefore();
  // The group turns the inner shift and the region into one item for the layout, between the
  // separators run before and after it.
  ImGui::BeginGroup();
  {
    ScopedCursorShift inner(d.shift);
    Region({.name = d.name, .size = size}, [&] { DrawOptionBody(d, theme, label_offset); });
  }
  ImGui::EndGroup();
  item.RunSeparatorsAfter();
}

}  // namespace quor::appcore::ui
