// The installer's clouds: a callout with a gradient fill, a border and a tip, holding a wrapped
// text and, with a close action, a close button. Its colours come from the current theme by kind
// (info or danger) and its size from the text measured in the current font.
//   ui::InfoCloud({.name = "DangerCloudInfo", .text = warning, .kind = ui::kCloudDanger,
//                  .placement = 4, .width = 500.0f, .inset = ImVec2(12, 8),
//                  .close = [&] { model.danger_cloud_shown = false; }});
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "appcore/graphics/controls_text.h"
#include "appcore/graphics/function_ref.h"
#include "appcore/graphics/theme.h"

namespace quor::appcore::ui {

// The toolkit's callout block: a Cloud with a gradient fill, its direction the placement.
struct StyledTextDescriptor {
  std::string_view name{};
  ImVec2 size{};
  ImU32 borderColor = 0;
  ImU32 backgroundColor = 0;
  ImU32 gradientStart = 0;
  ImU32 gradientEnd = 0;
  ImU32 tipColor = 0;
  // A CloudDirection.
  int placement = kCloudAtAnchor;
  // Handed to the body.
  float lineFactor = 1.0f;
  std::optional<CloudBounds> bounds{};
  float rounding = 0.0f;
  float gapBelow = 0.0f;
  float gapAbove = 0.0f;
};
void StyledText(const StyledTextDescriptor& descriptor, FunctionRef<void(float line_factor)> body);

enum CloudKind : std::int32_t {
  kCloudInfo = 0,
  kCloudDanger = 1,
};

// The width of the close button and the room kept for it.
inline constexpr float kCloudCloseWidth = 24.0f;

struct InfoCloudDescriptor {
  // The cloud's region.
  std::string_view name{};
  // Measured without what follows "##".
  std::string_view text{};
  // Another kind draws an opaque black cloud.
  std::int32_t kind = kCloudInfo;
  // Placements 1 and 3 exchange the gradient's colours.
  std::int32_t placement = kCloudAtAnchor;
  // Default: the available width.
  std::optional<float> width{};
  ImVec2 inset{};
  std::optional<float> lineFactor{};
  // With one, a close button and its room.
  std::optional<FunctionRef<void()>> close{};
  // Passed on to the callout.
  std::optional<CloudBounds> bounds{};
  float rounding = 0.0f;
  float gapBelow = 0.0f;
  float gapAbove = 0.0f;
};

// What the cloud hands its body.
struct CloudBodyArguments {
  ImVec2 textSize{};
  ImVec2 inset{};
  ThemeRef theme{nullptr, 1.0f};
  float wrapWidth = 0.0f;
  std::string_view text{};
  bool hasClose = false;
  ImVec2 cloudSize{};
  FunctionRef<void()> close{};
  float lineFactor = 1.3f;
};

// The text in "text-color" at the inset, wrapped at the wrap width, as the element "Text" (what
// follows "##" is not shown); with a close action the 24 × 24 clickable "CloseButton" at the top
// right showing the close glyph.
void CloudBody(const CloudBodyArguments& arguments);

// The size and colours of the cloud, then the callout with CloudBody inside.
void InfoCloud(const InfoCloudDescriptor& descriptor);

// The cloud's size for a text of that measured size (exposed for the tests).
ImVec2 InfoCloudSize(ImVec2 text_size, ImVec2 inset, bool has_close);

}  // namespace quor::appcore::ui
