// Nine-patch pictures: the markers in an image's outer pixel ring that say which bands stretch and
// where the content goes, and the screen geometry of the nine tiles that the zones draw.
//   const ui::NinePatchInsets insets = ui::NinePatchBorders(image.get(), false);
//   const auto x = ui::ZoneAxis(texture.Width(), insets.Scale(), ui::HorizontalSpan(insets), ...);
//   ui::DrawNinePatch(ImGui::GetWindowDrawList(), texture.GetNativeHandle(), x, y);
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>

#include "appcore/graphics/image.h"

namespace quor::appcore::ui {

// Pixel indexes into the picture.
struct NinePatchInsets {
  std::int32_t content_x0 = 0;
  std::int32_t content_y0 = 0;
  std::int32_t content_x1 = 0;
  std::int32_t content_y1 = 0;
  std::int32_t stretch_x0 = 0;
  std::int32_t stretch_y0 = 0;
  std::int32_t stretch_x1 = 0;
  std::int32_t stretch_y1 = 0;
  // How many outer pixels the drawing leaves out; 2 when unset.
  std::optional<std::int32_t> scale;
  bool valid = false;

  std::int32_t Scale() const noexcept { return scale.value_or(2); }
  // True when there is nothing to draw by: every inset zero and no scale.
  bool IsEmpty() const noexcept;
};

// A marker is an opaque black pixel (0, 0, 0, 255). The top row (without its corners) gives the
// horizontal stretch band, the left column the vertical one; with content_markers the bottom row
// and the right column give the content band (0 where they hold none), else it is the stretch
// band. Valid only for an RGBA image with pixels whose top row and left column hold markers.
NinePatchInsets NinePatchBorders(const Image* image, bool content_markers);

// The insets of one axis.
struct NinePatchSpan {
  std::int32_t content0 = 0;
  std::int32_t content1 = 0;
  std::int32_t stretch0 = 0;
  std::int32_t stretch1 = 0;
};
NinePatchSpan HorizontalSpan(const NinePatchInsets& insets) noexcept;
NinePatchSpan VerticalSpan(const NinePatchInsets& insets) noexcept;

// One axis of the nine tiles: tile i spans screen [lines[i], lines[i + 1]] and texture
// [uv[i], uv[i + 1]].
struct NinePatchAxis {
  std::array<float, 4> lines{};
  std::array<float, 4> uv{};
};

// A zone of the given size whose top-left content starts at origin: the corners keep their
// pixels whatever the size, overlapping when the zone is smaller than they are.
NinePatchAxis ZoneAxis(float texture_size, std::int32_t scale, const NinePatchSpan& span,
                       float origin, float size, float extension);
// A picture around content of the measured size, starting at origin: the corners shrink in
// proportion when the picture would be smaller than the two of them.
NinePatchAxis ZoneWithSizeAxis(float texture_size, std::int32_t scale, const NinePatchSpan& span,
                               float origin, float measured, float extension);

// The nine tiles in white, row by row from the top-left.
void DrawNinePatch(ImDrawList* draw_list, ImTextureID texture, const NinePatchAxis& x,
                   const NinePatchAxis& y);

}  // namespace quor::appcore::ui
