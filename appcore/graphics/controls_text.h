// Texts, callouts and hexadecimal colours. A text is one button item labelled with it, drawn with
// the shaped functions in the current font and text colour, cut with an ellipsis where it is wider
// than its limit, and published to the element tree under its name (the text itself by default).
// A callout (cloud) is a bordered bubble beside its anchor with a tip pointing at it.
//   ui::Text({.text = status, .maxWidth = 300.0f, .truncated = &cut, .elementName = "Status"});
//   ui::Cloud({.name = "Hint", .size = {200, 40}, .borderColor = border,
//              .backgroundColor = fill, .direction = 1}, [&] { DrawHint(); });
//   ImU32 white = ui::ParseHexColor("#FFFFFF", 100);
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "appcore/graphics/controls_button.h"
#include "appcore/graphics/controls_container.h"

namespace quor::appcore::ui {

// "#RRGGBB" (digits in either case) with an opacity in whole percent: red in bits 0-7, alpha
// in bits 24-31 as trunc(percent × 255 / 100) in single precision. Anything else throws
// std::invalid_argument "Wrong input".
ImU32 ParseHexColor(std::string_view text, std::uint32_t alpha_percent);

struct TextUnderline {
  float thickness = 0.0f;
  ImVec2 offset{};
  // Added to the item's width.
  float extraLength = 0.0f;
};

struct TextDescriptor {
  // UTF-8; drawn as written, never formatted.
  std::string_view text{};
  // 0: no wrapping. Used to measure and to draw.
  float wrapWidth = 0.0f;
  // Default: the available width of the content region.
  std::optional<float> maxWidth{};
  std::optional<std::string_view> ellipsis{};
  // Receives the measured size when a wrap width is set, else the size clamped to the maximum.
  ImVec2* size = nullptr;
  // Receives whether the text was wider than the maximum width.
  bool* truncated = nullptr;
  std::optional<TextUnderline> underline{};
  ImU32 underlineColor = 0;
  // Names the element and is its text; default: the text.
  std::optional<std::string_view> elementName{};
  // Default: the clamped text size.
  std::optional<ImVec2> itemSize{};
  // The settings of the text's button box; the alignment places the text from the cursor.
  int itemFlags = 0;
  std::optional<ImVec2> alignment{};
  Padding padding{};
  const std::optional<ImGuiID>* explicitId = nullptr;
  FunctionRef<void()> onHover{};
  FunctionRef<void()> onLeave{};
  FunctionRef<void()> onClick{};
  ImGuiHoveredFlags hoverFlags = 0;
};

// A one-line text cut to `width` in the current font: the longest start of it, in whole
// characters and without the blanks it would end with, followed right after by "…" ("..." where
// the font lacks that glyph), the whole at most `width` wide; the ellipsis alone when not even a
// character fits. The text as it is when it fits. Text draws its cut lines so.
//   CutToWidth("Installation folder", 60.0f) == "Install…"  (Inter 16)
std::string CutToWidth(std::string_view text, float width);

// Draws the text at cursor × (1 − alignment) + alignment × (content maximum − item size), then the
// body with the cursor at the text. A line wider than the maximum width ends with the ellipsis
// right after what it shows; a text of several lines is clipped before it.
void Text(const TextDescriptor& descriptor, Body body = {});

// Where a cloud stands relative to its anchor (the cursor at the call).
enum CloudDirection : int {
  kCloudAtAnchor = 0,
  kCloudBelowRight = 1,
  kCloudBelowLeft = 2,
  kCloudAboveRight = 3,
  kCloudAboveLeft = 4,
};

struct CloudGradient {
  ImU32 startColor = 0;
  ImU32 endColor = 0;
  // Radians from the vertical.
  float angle = 0.0f;
  ImU32 tipColor = 0;
};

// Window-local, like the anchor.
struct CloudBounds {
  float x0 = 0.0f;
  float y0 = 0.0f;
  float x1 = 0.0f;
  float y1 = 0.0f;
};

struct CloudDescriptor {
  std::string_view name{};
  ImVec2 size{};
  Padding padding{};
  ImU32 borderColor = 0;
  ImU32 backgroundColor = 0;
  float rounding = 0.0f;
  float borderSize = 1.0f;
  ImVec2 tipSize{18.0f, 10.0f};
  float tipOffset = 8.0f;
  int direction = kCloudAtAnchor;
  // A bubble that would leave them flips to the anchor's other side and is moved inside.
  std::optional<CloudBounds> bounds{};
  float gapBelow = 0.0f;
  float gapAbove = 0.0f;
  ImGuiWindowFlags windowFlags = 0;
  // The inner region draws neither border nor background.
  bool transparentContent = true;
  // Fills the bubble with a gradient (border and plain background then transparent).
  std::optional<CloudGradient> gradient{};
  // The body may draw outside the bubble.
  bool unclippedContent = false;
};

// Where a cloud and its tip were placed; window-local.
struct CloudPlacement {
  int direction = kCloudAtAnchor;
  ImVec2 position{};
  // The tip's box; no tip for kCloudAtAnchor.
  ImVec2 tipPosition{};
  ImVec2 tipSize{};
};

// The placement the cloud takes for that anchor (exposed for the layout tests).
CloudPlacement PlaceCloud(const CloudDescriptor& descriptor, ImVec2 anchor);

// The bubble as the named region of its name and size, the body in the inner region of the same
// name inside the padding, and the tip as the region "<name>Tip".
void Cloud(const CloudDescriptor& descriptor, Body body);

}  // namespace quor::appcore::ui
