// The top control bar: the row of small buttons in the window's top-right corner (language,
// collapse, close; settings exists in its vocabulary). The frame decides each frame which entries
// are shown and how, and what their actions do; the bar only draws them and calls the actions.
//   FormTopControls bar{.Controls = {{kLanguageControl, kControlEnabled},
//                                    {kCollapseControl, kControlEnabled}},
//                       .OnCollapse = iconify, .LanguageText = "RU"};
//   DrawFormTopControls(bar);
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "appcore/graphics/function_ref.h"

namespace quor::shared::setup::web::installer {

// Other values are ignored when drawing (but count in the bar's width).
enum FormTopControlType : std::int32_t {
  kLanguageControl = 0,
  kSettingsControl = 1,
  kCollapseControl = 2,
  kCloseControl = 3,
};

enum FormTopControlState : std::int32_t {
  kControlEnabled = 0,
  kControlHidden = 1,
  kControlDisabled = 2,
};

struct FormTopControl {
  std::int32_t Type = kLanguageControl;
  std::int32_t State = kControlEnabled;
};

// Built by the frame for each frame; the bar copies what it needs.
struct FormTopControls {
  // Drawn left to right in this order.
  std::vector<FormTopControl> Controls;
  // Receive the anchor: the point below the button's left edge, relative to the native window.
  std::optional<appcore::ui::FunctionRef<void(ImVec2)>> OnLanguage{};
  std::optional<appcore::ui::FunctionRef<void(ImVec2)>> OnSettings{};
  std::optional<appcore::ui::FunctionRef<void()>> OnCollapse{};
  std::optional<appcore::ui::FunctionRef<void()>> OnClose{};
  std::optional<std::string_view> LanguageText{};
  // Fraction of the free space on each axis; default (1, 0): right edge, top.
  std::optional<ImVec2> Alignment{};
  // Inset from the content region's edges; default (0, 0).
  std::optional<ImVec2> Offset{};
};

// The side of every entry's region, and the gap between two regions.
inline constexpr float kTopControlSide = 24.0f;

// The bar's size for n visible entries: 24n + 24(n − 1) by 24.
ImVec2 FormTopControlsSize(std::size_t visible);

// The whole bar as one layout item at the current layout level: the region
// "FormTopControlsButtons" placed by the alignment and offset, the entries on one line in it.
void DrawFormTopControls(const FormTopControls& bar);

// The region's body: every entry that is neither hidden nor of an unknown type, as its 24 × 24
// region holding its themed button.
void DrawFormTopControlButton(const std::vector<FormTopControl>& controls,
                              const FormTopControls& bar);

// The collapse and close entries' contents (style LabelIcon, no tooltip); state 2 disables them.
void DrawCollapseButtonContent(std::int32_t state, appcore::ui::FunctionRef<void()> click);
void DrawCloseButtonContent(std::int32_t state, appcore::ui::FunctionRef<void()> click);

}  // namespace quor::shared::setup::web::installer
