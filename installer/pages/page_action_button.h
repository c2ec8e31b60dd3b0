// The page action button: the large pill-shaped text button of a page's main actions ("Установить",
// "Попробовать снова" and the other pages' pairs), in four looks whose colours come from the current
// theme. It places itself by its alignment in the current region and leaves the layout cursor where
// it was; a click (a release over it after a press on it) or Enter released while it has the
// keyboard focus runs its action once. Without a control state it is always enabled.
//   ui::StyledButton({.type = ui::StyledButtonType::ContrastPrimary, .font = {"Inter", 18, 400, 1},
//                     .size = {0, 48}, .letterSpacing = -0.0141f, .padding = {0, 0, 24, 24},
//                     .alignment = {0, 1}, .name = "RetryButton", .label = retry,
//                     .onClick = post_retry});
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "appcore/graphics/controls_button.h"
#include "appcore/graphics/font_cache.h"
#include "appcore/graphics/function_ref.h"

namespace quor::appcore::ui {

enum class StyledButtonType : std::uint32_t {
  // Outlined, primary border colours.
  PrimaryOutline = 0,
  // Outlined, secondary border colours.
  SecondaryOutline = 1,
  // Filled in the primary contrast colour.
  ContrastPrimary = 2,
  // Filled in the pale contrast colour.
  ContrastPale = 3,
};

// The resolved style handed to the content callback; borders the type has not are absent.
struct StyledButtonStyle {
  std::optional<std::int32_t> controlState{};
  float borderWidth = 0.0f;
  ImU32 background = 0;
  ImU32 pressedBackground = 0;
  ImU32 hoveredBackground = 0;
  ImU32 disabledBackground = 0;
  ImU32 text = 0;
  ImU32 disabledText = 0;
  ImU32 border = 0;
  std::optional<ImU32> pressedBorder{};
  std::optional<ImU32> hoveredBorder{};
  std::optional<ImU32> disabledBorder{};
};

// The style of the type from the current theme, or none for a type above 3.
std::optional<StyledButtonStyle> ResolveStyledButtonStyle(StyledButtonType type,
                                                          float border_width);

struct StyledButtonDescriptor {
  StyledButtonType type = StyledButtonType::ContrastPrimary;
  // The border's stroke; 0 or less draws none.
  float borderWidth = 1.0f;
  FontDescription font{};
  // A component of 0 is the label's extent plus the padding, at most the space available.
  ImVec2 size{};
  // Em of the font's pixel size.
  float letterSpacing = 0.0f;
  Padding padding{};
  // 2 disables the button; absent: always enabled.
  std::optional<std::int32_t> controlState{};
  // Of the region's free space: (content maximum − size) × alignment.
  ImVec2 alignment{};
  // The element's name and the source of the item id.
  std::string_view name{};
  std::string_view label{};
  FunctionRef<void()> onClick{};
};

using StyledButtonContent =
    FunctionRef<void(const StyledButtonStyle& style, std::int32_t control_state, int interaction)>;

void StyledButton(const StyledButtonDescriptor& descriptor, StyledButtonContent content = {});

// The pages' names for the same control.
using PageActionButtonType = StyledButtonType;
using PageActionButtonDesc = StyledButtonDescriptor;
inline void PageActionButton(const PageActionButtonDesc& descriptor,
                             StyledButtonContent content = {}) {
  StyledButton(descriptor, content);
}

}  // namespace quor::appcore::ui
